/*
 * Holds registry keys in two levels of maps: a path leads to a key, and a value name within it to
 * a type and bytes. Opening or creating a key gives a handle that refers to the stored map, so
 * what one handle writes is at once seen by other handles of that path and through Keys. Handles
 * must not outlive the registry.
 */
#pragma once

// A registry in memory, for fuzzing and measuring the profile exchange
// without any file.

#include <map>
#include <memory>
#include <string>

#include "platform/Registry.h"

namespace velmora::fuzz {

class MemoryRegistry : public platform::IRegistry {
public:
    struct Value {
        std::uint32_t type;
        std::vector<std::uint8_t> data;
    };
    using Key = std::map<std::u16string, Value>;

    // Looks up with find, since indexing would add the missing path. A path not created before
    // gives null.
    std::unique_ptr<platform::IRegistryKey> OpenKeyReadOnly(std::u16string_view path) override {
        auto it = m_keys.find(std::u16string(path));
        return it == m_keys.end() ? nullptr : std::make_unique<OpenKey>(it->second);
    }
    std::unique_ptr<platform::IRegistryKey> CreateKey(std::u16string_view path) override {
        return std::make_unique<OpenKey>(m_keys[std::u16string(path)]);
    }
    Key& Keys(std::u16string_view path) { return m_keys[std::u16string(path)]; }

private:
    class OpenKey : public platform::IRegistryKey {
    public:
        explicit OpenKey(Key& key) : m_key(key) {}
        std::optional<platform::RegValueInfo> QueryValue(std::u16string_view name) override {
            auto it = m_key.find(std::u16string(name));
            if (it == m_key.end()) return std::nullopt;
            return platform::RegValueInfo{it->second.type, static_cast<std::uint32_t>(it->second.data.size())};
        }
        std::optional<std::vector<std::uint8_t>> ReadValue(std::u16string_view name) override {
            auto it = m_key.find(std::u16string(name));
            if (it == m_key.end()) return std::nullopt;
            return it->second.data;
        }
        // Replaces both type and data of a value already there, and adds a missing one.
        bool WriteValue(std::u16string_view name, std::uint32_t type, const std::uint8_t* data,
                        std::size_t size) override {
            m_key[std::u16string(name)] = Value{type, std::vector<std::uint8_t>(data, data + size)};
            return true;
        }

    private:
        // Stays valid while further paths are added, because a std::map does not move its
        // elements.
        Key& m_key;
    };
    std::map<std::u16string, Key> m_keys;
};

} // namespace velmora::fuzz
