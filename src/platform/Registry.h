#pragma once

// The current user's registry (HKEY_CURRENT_USER), reduced to what the
// profile exchange with Simplify3D needs: open a key for reading, open or
// create it for writing, ask a value's type and size, read its raw bytes,
// write raw bytes with a type. Closing a key is destroying its object.
//
// Three implementations exist: the real registry on Windows (win32/), a
// file in the registry export format of regedit (RegFileStore.h), and, away
// from Windows, Simplify3D's own settings file (S3DSettingsStore.h).
// ChooseUserRegistry says which one the program uses.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"

namespace velmora::platform {

// Registry value types, numbered as Windows numbers them (REG_*). Values of
// any other number are kept and passed on as they are.
enum RegType : std::uint32_t {
    RegNone = 0,
    RegString = 1,       // REG_SZ
    RegExpandString = 2, // REG_EXPAND_SZ
    RegBinary = 3,       // REG_BINARY
    RegDword = 4,        // REG_DWORD (little-endian)
    RegDwordBigEndian = 5,
    RegLink = 6,
    RegMultiString = 7, // REG_MULTI_SZ
    RegResourceList = 8,
    RegFullResourceDescriptor = 9,
    RegResourceRequirementsList = 10,
    RegQword = 11,
};

struct RegValueInfo {
    std::uint32_t type = RegNone; // one of RegType, or any other number
    std::uint32_t size = 0;       // data length in bytes
};

// A change of several values that failed (IRegistryKey::WriteValues):
// which value could not be written, and whether the values before it were
// put back, so that the key is as it was.
class RegWriteError : public Error {
public:
    RegWriteError(const std::u16string& message, std::size_t failed, bool putBack)
        : Error(message), m_failed(failed), m_putBack(putBack) {}
    std::size_t Failed() const noexcept { return m_failed; }
    bool PutBack() const noexcept { return m_putBack; }

private:
    std::size_t m_failed;
    bool m_putBack;
};

// One value of a change of several values (IRegistryKey::WriteValues).
struct RegValueWrite {
    std::u16string_view name;
    std::uint32_t type = RegNone;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// Where a value's data go when they are handed over in pieces
// (IRegistryKey::HandOver, IRegistry::OpenKeyAndHandOver).
struct RegValueHandOver {
    std::u16string_view name;
    // The value begins: its type, and room enough for its data (their size,
    // or more where the store does not know it yet). A store that reads as
    // it goes calls it again when a later line replaces the value: what was
    // handed over before no longer counts.
    std::function<void(std::uint32_t type, std::uint64_t room)> begin;
    std::function<void(std::span<const std::uint8_t>)> piece;
};

// One open key. Destroying the object closes the key.
class IRegistryKey {
public:
    virtual ~IRegistryKey() = default;

    // Type and data size of the value `name` ("" is the key's default
    // value). Nothing when the value does not exist. Never throws for a
    // missing value.
    virtual std::optional<RegValueInfo> QueryValue(std::u16string_view name) = 0;

    // The value's data exactly as stored: no conversion, no added or removed
    // terminators, whatever the type. Nothing when the value does not exist.
    virtual std::optional<std::vector<std::uint8_t>> ReadValue(std::u16string_view name) = 0;

    // Hands the data ReadValue would return to `use`, without a copy where
    // the store holds them (a value of profiles runs to megabytes). False,
    // and `use` is not called, when the value does not exist. The data are
    // valid only during the call.
    virtual bool UseValue(std::u16string_view name, const std::function<void(std::span<const std::uint8_t>)>& use);

    // The same data handed to `use` in order, in pieces cut anywhere (even
    // within a character), by a store that makes them as it goes rather than
    // holding them (Simplify3D's settings file keeps them escaped): so a
    // value of profiles never lies in memory whole beside what the caller
    // makes of it. False, and `use` is not called, when the value does not
    // exist. This default hands over UseValue's data as one piece.
    virtual bool UseValueInPieces(std::u16string_view name,
                                  const std::function<void(std::span<const std::uint8_t>)>& use);

    // The value `handOver.name`: its type and size to `begin`, then its data
    // to `piece` (UseValueInPieces), no more than the size asked first.
    // False, and nothing is called, when the value does not exist. A store
    // that makes the data as it goes may give room instead of the size.
    virtual bool HandOver(const RegValueHandOver& handOver);

    // Creates or replaces the value `name` with the given type and bytes (the
    // bytes are stored as they are; the caller builds terminators and
    // encodings). Other values of the key stay untouched. Returns false when
    // the system refuses (key opened read-only, access denied, the store
    // cannot be written); then the stored value is unchanged. The change is
    // durable when the call returns true.
    virtual bool WriteValue(std::u16string_view name, std::uint32_t type, const std::uint8_t* data,
                            std::size_t size) = 0;

    // Removes the value `name`; false when it cannot be removed (a missing
    // value is removed already: true). Stores that cannot remove values
    // keep this default.
    virtual bool DeleteValue(std::u16string_view name);

    // Writes several values as one change: afterwards either every value is
    // stored or the key is as it was. Throws velmora::Error when the change
    // failed, saying which value could not be written and whether the values
    // already written were put back. This default writes the values one by
    // one and, when one fails, puts the ones before it back as they were
    // (deleting those that did not exist); a store that can do better (one
    // replacement of a file) overrides it. A refused write raises
    // RegWriteError.
    virtual void WriteValues(const std::vector<RegValueWrite>& values);
};

// Keeps every other writer of a store out while it exists (see
// IRegistry::LockForWriting).
class RegistryWriteLock {
public:
    virtual ~RegistryWriteLock() = default;
};

// The write lock of a store whose shared state counts its holders: the
// state's Lock() when made, its Unlock() when gone. The state stays alive
// as long as the lock does.
template <class State>
class NestedWriteLock final : public RegistryWriteLock {
public:
    explicit NestedWriteLock(std::shared_ptr<State> state) : m_state(std::move(state)) { m_state->Lock(); }
    ~NestedWriteLock() override { m_state->Unlock(); }
    NestedWriteLock(const NestedWriteLock&) = delete;
    NestedWriteLock& operator=(const NestedWriteLock&) = delete;

private:
    std::shared_ptr<State> m_state;
};

class IRegistry {
public:
    virtual ~IRegistry() = default;

    // Opens `path` (below HKEY_CURRENT_USER, parts separated by '\', names
    // compared without regard to case, e.g.
    // u"Software\\Simplify3D\\S3D-Software\\FFFWindow") for reading only.
    // Nothing when the key does not exist. Throws velmora::Error when the
    // store itself cannot be read (a damaged registry file, naming the file
    // and line); a missing key is not an error.
    virtual std::unique_ptr<IRegistryKey> OpenKeyReadOnly(std::u16string_view path) = 0;

    // OpenKeyReadOnly, with the key's value `handOver.name` handed over
    // (IRegistryKey::HandOver) before the key is returned. A store that reads
    // a file hands the value over while it reads the file, so that the value
    // never lies in memory whole beside what the caller makes of it; the key
    // it returns may then read that value as missing. A failure to read the
    // store comes after pieces may have been handed over. This default opens
    // the key and hands the value over from it.
    virtual std::unique_ptr<IRegistryKey> OpenKeyAndHandOver(std::u16string_view path,
                                                             const RegValueHandOver& handOver);

    // Opens `path` for reading and writing, creating it (and its missing
    // parents) when missing. Nothing when it can neither be opened nor
    // created (access denied). Throws velmora::Error like OpenKeyReadOnly
    // when the store cannot be read; a damaged store is never written over.
    virtual std::unique_ptr<IRegistryKey> CreateKey(std::u16string_view path) = 0;

    // One writer at a time: while the returned object exists, no other
    // program (nor another store object) writes this store, so that a
    // writer may read the values, change them and write them back without
    // losing another's change. Every write takes the lock by itself too;
    // locks of one store object nest. Waits a bounded time for a writer at
    // work, then throws velmora::Error saying so. This default (stores in
    // memory) locks nothing.
    virtual std::unique_ptr<RegistryWriteLock> LockForWriting();

    // A store kept in another program's own file (Simplify3D's settings
    // file) is backed up as a byte-for-byte copy of that file: its path.
    // Empty for the stores whose values are backed up one by one.
    virtual std::u16string RawCopySource() const { return {}; }
};

// Which store the program works with, in this order:
// - the file named by the environment variable VELMORA_REGISTRY when it is
//   set and not empty (on every system);
// - away from Windows, Simplify3D's settings file when it exists;
// - the system's own: on Windows HKEY_CURRENT_USER itself, elsewhere the
//   file "Velmora/registry.reg" in the user's configuration folder.
struct UserRegistryChoice {
    enum Kind { VariableFile, S3DSettings, RegistryFile, WindowsRegistry };
    Kind kind = RegistryFile;
    std::u16string file; // empty for WindowsRegistry
    bool operator==(const UserRegistryChoice&) const = default;
};
UserRegistryChoice ChooseUserRegistry();
std::unique_ptr<IRegistry> OpenRegistry(const UserRegistryChoice& choice);

// OpenRegistry(ChooseUserRegistry()). Never returns null.
std::unique_ptr<IRegistry> OpenUserRegistry();

// How a store kept in a file looks from outside: its choice, and its file's
// time of last write and size, the marks by which the file stores tell
// whether what they read is still the file. A store whose stamp is the same
// at two moments reads the same at both.
struct RegistryStamp {
    UserRegistryChoice choice;
    bool exists = false;
    std::int64_t time = 0; // in the file system's own units
    std::uintmax_t size = 0;
    bool operator==(const RegistryStamp&) const = default;
};

// The stamp of the store `choice` names now. Nothing for the Windows
// registry, which gives no such mark, and when the file's marks cannot be
// read (it is there but not a regular file, or out of reach).
std::optional<RegistryStamp> StampOf(const UserRegistryChoice& choice);

// The system's own user registry: on Windows HKEY_CURRENT_USER itself
// (win32/); elsewhere the file "Velmora/registry.reg" in the user's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config). Never returns null.
std::unique_ptr<IRegistry> OpenNativeUserRegistry();

} // namespace velmora::platform
