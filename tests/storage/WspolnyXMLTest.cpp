/*
 * Checks the settings document that the whole program shares, from naming its file to reading,
 * changing, enciphering and saving it, by comparing real files in a temporary folder. A
 * TWspolnyXMLOwner makes one document reachable through WspolnyXML(), and GetNode or GetGlobalNode
 * loads it on first use. When the owner goes out of scope the document is written, provided it was
 * loaded and AutoZapis is on. That is why most tests keep the owner in an inner block and look at
 * the disk after it. Some tests use a document without an owner and call Zapisz themselves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

#include <unistd.h>

#include "base/Utf.h"
#include "platform/FileSystem.h"
#include "storage/TZuDataStorageXml_WspolnyXML.h"
#include "support/TestSupport.h"
#include "velmora/BuildConfig.h"
#include "xml/TzuStream.h"
#include "xml/TzuXML.h"
#include "xml/cipher/TDiamond.h"
#include "xml/cipher/XMLEnciphered.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// UTF-16 LE with byte-order mark, as the writer stores the settings.
std::string Utf16File(std::u16string_view text) {
    // The low byte goes first whatever the byte order of the machine: 'ż' is U+017C and becomes 7C
    // 01. Tests compare whole files against this, so a changed mark, line end or indent shows up.
    std::string bytes = "\xFF\xFE";
    for (const char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

// The declaration expected at the head of a file written as UTF-16. It takes the address from the
// same build constant as the program, so the tests follow a change of that constant.
std::u16string InfoLine() {
    return u"<?xml encoding=\"UTF-16\" parser=\"zuXML@" + std::u16string(VELMORA_MAKER_WEB) + u"\"?>\r\n";
}

// Directory iteration gives names in no fixed order, so they are sorted before being compared.
// Comparing the full list, not just the expected name, is what reveals a temporary file left
// behind.
std::vector<std::string> FolderEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(NazwaPlikuUstawien, ExtensionReplacedOrAppended) {
    // Without an extension ".xml" is added; with one, only the last part changes. The dot in the
    // folder name "v.1" is left alone.
    EXPECT_EQ(NazwaPlikuUstawien(u"/opt/velmora/Velmora"), u"/opt/velmora/Velmora.xml");
    EXPECT_EQ(NazwaPlikuUstawien(u"/opt/v.1/Velmora.exe"), u"/opt/v.1/Velmora.xml");
    TZuDataStorageXml_WspolnyXML doc;
    // The state of a fresh document: it is named after the running executable and would save
    // itself, but has loaded nothing. Asking for these values must not load it, as the last check
    // shows.
    EXPECT_EQ(doc.NazwaPliku(), NazwaPlikuUstawien(platform::ExecutablePath()));
    EXPECT_TRUE(doc.AutoZapis());
    EXPECT_EQ(doc.Klucz(), u"");
    EXPECT_FALSE(doc.MaDokument());
}

TEST(WspolnyXML, ReadChangeSaveGivesTheWritersBytes) {
    test::TempDir dir;
    const fs::path file = dir / "Velmora.xml";
    fs::copy_file(test::DataFile("storage/Velmora.xml"), file);
    {
        // The block ends the owner's life, and with it comes the write. Reading the file inside
        // the block would still give the copied bytes.
        TWspolnyXMLOwner owner(PathToU16(file));
        TZuDataStorageXml_WspolnyXML& doc = WspolnyXML();
        // The section is found although its letter case differs from the file's, and the "&amp;"
        // of the file comes back as a plain "&".
        EXPECT_EQ(doc.GetNode(u"mainform", tzUserData).NodeValueStrDf(u"OstatniFolder", u""),
                  u"C:\\Kopie profili & zażółć");
        doc.GetNode(u"MainForm", tzFormPoz).ByName(u"Width").SetValue(u"1024");
        // A window that only reads leaves its empty kind nodes behind.
        doc.GetNode(u"PF_InfoForm", tzFormPoz);
        doc.GetNode(u"PF_InfoForm", tzKomponenty);
    }
    // Only Width differs in the section that was there. The new section follows it, its kind nodes
    // stand in the order they were asked for, and nodes without content are written in the short
    // form.
    const std::u16string expected = InfoLine() +
                                    u"<MainForm>\r\n"
                                    u"\t<FormPos>\r\n"
                                    u"\t\t<Width>1024</Width>\r\n"
                                    u"\t\t<Height>600</Height>\r\n"
                                    u"\t\t<Top>10</Top>\r\n"
                                    u"\t\t<Left>20</Left>\r\n"
                                    u"\t\t<State>0</State>\r\n"
                                    u"\t\t<SkalaFormy>100</SkalaFormy>\r\n"
                                    u"\t</FormPos>\r\n"
                                    u"\t<Comp>\r\n"
                                    u"\t\t<ToolBar1>\r\n"
                                    u"\t\t\t<Visible>T</Visible>\r\n"
                                    u"\t\t</ToolBar1>\r\n"
                                    u"\t</Comp>\r\n"
                                    u"\t<UserData>\r\n"
                                    u"\t\t<OstatniFolder>C:\\Kopie profili &amp; zażółć</OstatniFolder>\r\n"
                                    u"\t</UserData>\r\n"
                                    u"</MainForm>\r\n"
                                    u"<PF_InfoForm>\r\n"
                                    u"\t<FormPos/>\r\n"
                                    u"\t<Comp/>\r\n"
                                    u"</PF_InfoForm>\r\n";
    EXPECT_EQ(test::ReadFileBytes(file), Utf16File(expected));
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"Velmora.xml"}); // no temporary left
}

TEST(WspolnyXML, FirstRunCreatesTheFileAtExit) {
    test::TempDir dir;
    const fs::path file = dir / "Velmora.xml";
    {
        TWspolnyXMLOwner owner(PathToU16(file));
        // With no file to read, GetNode still returns a usable node and creates the section and
        // its kind node on the way.
        TzuXMLNode& pos = WspolnyXML().GetNode(u"MainForm", tzFormPoz);
        EXPECT_EQ(pos.Count(), 0);
        pos.ByName(u"Width").SetValue(u"640");
        // Addresses are compared, so this also shows that a second lookup gives the very same node
        // and that the reference taken earlier still holds.
        EXPECT_EQ(&WspolnyXML().GetNode(u"MAINFORM", tzFormPoz), &pos); // sections in any letter case
        // Asking for the global node is enough to create it, hence the empty "<global/>" at the
        // end of the expected file.
        WspolnyXML().GetGlobalNode();
        EXPECT_FALSE(fs::exists(file)); // nothing is written while running
    }
    EXPECT_EQ(test::ReadFileBytes(file),
              Utf16File(InfoLine() + u"<MainForm>\r\n\t<FormPos>\r\n\t\t<Width>640</Width>\r\n"
                                     u"\t</FormPos>\r\n</MainForm>\r\n<global/>\r\n"));
}

TEST(WspolnyXML, NoDocumentNoWrite) {
    test::TempDir dir;
    // Nobody asks for a node here, so no document is loaded and there is nothing to write,
    // although AutoZapis is on by default.
    const fs::path file = dir / "Velmora.xml";
    { TWspolnyXMLOwner owner(PathToU16(file)); }
    EXPECT_FALSE(fs::exists(file));

    test::WriteFileBytes(file, "not even XML");
    {
        TWspolnyXMLOwner owner(PathToU16(file));
        // Setting a key does not load the document either, so the unreadable file keeps its
        // content.
        owner.Dokument().SetKlucz(u"klucz");
    }
    EXPECT_EQ(test::ReadFileBytes(file), "not even XML");

    {
        TWspolnyXMLOwner owner(PathToU16(file));
        // Here the document is loaded, and only the switched-off AutoZapis keeps the owner's end
        // from overwriting the file.
        owner.Dokument().SetAutoZapis(false);
        owner.Dokument().GetGlobalNode();
    }
    EXPECT_EQ(test::ReadFileBytes(file), "not even XML");
}

TEST(WspolnyXML, DamagedFileIsReadAsFarAsItGoes) {
    test::TempDir dir;
    const fs::path file = dir / "Velmora.xml";
    // The text breaks off inside the closing tag of FormPos, after Width is complete. What was
    // complete must survive: Width still reads 5.
    test::WriteFileBytes(file, "<MainForm><FormPos><Width>5</Width></Form");
    TZuDataStorageXml_WspolnyXML doc;
    doc.SetNazwaPliku(PathToU16(file));
    EXPECT_NO_THROW(doc.GetNode(u"MainForm", tzFormPoz));
    EXPECT_TRUE(doc.MaDokument());
    EXPECT_EQ(doc.GetNode(u"MainForm", tzFormPoz).NodeValueStrDf(u"Width", u""), u"5");
    // There is no owner in this test, so the write is asked for directly.
    doc.Zapisz();
    // Read from 8-bit text, written back as 8-bit text.
    const std::string saved = test::ReadFileBytes(file);
    EXPECT_NE(saved.find("encoding=\"WINDOWS-1250\""), std::string::npos);
    EXPECT_NE(saved.find("<Width>5</Width>"), std::string::npos);
}

TEST(WspolnyXML, AFileThatDidNotReadWholeIsKeptAsBadBeforeItIsWritten) {
    const std::string whole = test::ReadFileBytes(test::DataFile("storage/Velmora.xml"));
    // Half of the bytes leaves the outer elements unclosed, so the read cannot reach a proper end.
    const std::string cut = whole.substr(0, whole.size() / 2);
    struct Case {
        const char* what;
        std::optional<std::string> file; // the settings file before
        // Nothing here means that no new copy is made, so the older copy planted below must still
        // be there.
        std::optional<std::string> bad;  // Velmora.xml.bad afterwards
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, std::nullopt},
        {"whole", whole, std::nullopt},
        {"whole, with an empty element", "<global/>\r\n<MainForm><FormPos><Left>1</Left></FormPos></MainForm>\r\n",
         std::nullopt},
        {"cut short", cut, cut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path file = dir / "Velmora.xml";
        if (c.file) test::WriteFileBytes(file, *c.file);
        // An older copy is put in place first. This tells "left alone" from "replaced": the whole
        // and the missing file must not touch it, while the cut one must take its place.
        test::WriteFileBytes(dir / "Velmora.xml.bad", "an older copy");
        TZuDataStorageXml_WspolnyXML doc;
        doc.SetNazwaPliku(PathToU16(file));
        doc.GetNode(u"MainForm", tzFormPoz).ByName(u"Left").SetValue(u"7");
        doc.Zapisz();
        EXPECT_EQ(test::ReadFileBytes(dir / "Velmora.xml.bad"), c.bad.value_or("an older copy"));
        // A second document reads the file from disk, so the 7 cannot come from the first one's
        // memory.
        TZuDataStorageXml_WspolnyXML written;
        written.SetNazwaPliku(PathToU16(file));
        EXPECT_EQ(written.GetNode(u"MainForm", tzFormPoz).NodeValueStrDf(u"Left", u""), u"7");
        // Once kept, the copy is not replaced by the file just written.
        doc.Zapisz();
        EXPECT_EQ(test::ReadFileBytes(dir / "Velmora.xml.bad"), c.bad.value_or("an older copy"));
    }
}

TEST(WspolnyXML, KeyIsFixedByTheFirstLoad) {
    test::TempDir dir;
    const fs::path file = dir / "Velmora.xml";
    {
        TZuDataStorageXml_WspolnyXML doc;
        doc.SetNazwaPliku(PathToU16(file));
        // The key has to be set before the first GetNode, which loads the document and fixes it.
        // The later SetKlucz is ignored, and Klucz() goes on giving the first key.
        doc.SetKlucz(u"pierwszy");
        doc.GetNode(u"MainForm", tzUserData).ByName(u"x").SetValue(u"1");
        doc.SetKlucz(u"drugi");
        EXPECT_EQ(doc.Klucz(), u"pierwszy");
        doc.Zapisz();
    }
    const std::string onDisk = test::ReadFileBytes(file);
    ASSERT_FALSE(onDisk.empty());
    EXPECT_NE(onDisk.substr(0, 2), "\xFF\xFE"); // enciphered, mark included

    // The file is deciphered by hand, without the document class. The byte-order mark appearing
    // afterwards shows that the cipher covers the file from its first byte.
    TzuMemoryStream plain(onDisk);
    DiamondDecryptStream(plain, "pierwszy");
    EXPECT_EQ(plain.Data().substr(0, 2), "\xFF\xFE");

    // Read back with the same key, through the same document type.
    TZuDataStorageXml_WspolnyXML again;
    again.SetNazwaPliku(PathToU16(file));
    // Same order as above: key first, then the GetNode that loads.
    again.SetKlucz(u"pierwszy");
    EXPECT_EQ(again.GetNode(u"mainform", tzUserData).NodeValueStrDf(u"x", u""), u"1");
}

TEST(WspolnyXML, WriteFailuresAreSilentAndLeaveNoDebris) {
    test::TempDir dir;
    // The settings "folder" is a file: no folder, no temporary, no error.
    test::WriteFileBytes(dir / "plik", "x");
    {
        TWspolnyXMLOwner owner(PathToU16(dir / "plik" / "Velmora.xml"));
        // Loads the document so that the owner has something to write; otherwise the block would
        // end without an attempt.
        WspolnyXML().GetGlobalNode();
    }
    // The settings file's name is taken by a folder: it stays as it was.
    fs::create_directory(dir / "Velmora.xml");
    {
        TWspolnyXMLOwner owner(PathToU16(dir / "Velmora.xml"));
        WspolnyXML().GetGlobalNode();
    }
    EXPECT_TRUE(fs::is_directory(dir / "Velmora.xml"));
    // Upper-case letters sort before lower-case ones, so "Velmora.xml" comes before "plik".
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"Velmora.xml", "plik"}));
}

TEST(WspolnyXML, WriteProtectedFileIsNotReplaced) {
    test::TempDir dir;
    fs::copy_file(test::DataFile("storage/Velmora.xml"), dir / "Velmora.xml");
    const std::string before = test::ReadFileBytes(dir / "Velmora.xml");
    const std::u16string name = PathToU16(dir / "Velmora.xml");
    // If the attribute could not be set, the rest would prove nothing, so the test stops here.
    ASSERT_TRUE(platform::WriteAttributes(name, platform::kAttrReadOnly));
    {
        TWspolnyXMLOwner owner(name);
        WspolnyXML().GetNode(u"MainForm", tzFormPoz).ByName(u"Width").SetValue(u"1");
    }
    platform::WriteAttributes(name, 0);
    EXPECT_EQ(test::ReadFileBytes(dir / "Velmora.xml"), before);
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"Velmora.xml"}));
}

TEST(WspolnyXML, ReadOnlyFolderKeepsTheOldFile) {
#ifdef _WIN32
    GTEST_SKIP() << "folders are write-protected by access lists there, not by permission bits";
#else
    // The superuser may write regardless of permission bits, so the save would succeed and the
    // check would fail.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
#endif
    test::TempDir dir;
    const fs::path folder = dir / "program";
    fs::create_directory(folder);
    fs::copy_file(test::DataFile("storage/Velmora.xml"), folder / "Velmora.xml");
    const std::string before = test::ReadFileBytes(folder / "Velmora.xml");
    // Without write permission on the folder, files in it can be read but none can be created or
    // renamed, so a new file cannot be put beside the old one.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    {
        TWspolnyXMLOwner owner(PathToU16(folder / "Velmora.xml"));
        WspolnyXML().GetNode(u"MainForm", tzFormPoz).ByName(u"Width").SetValue(u"1");
    }
    // Write permission is needed again before anything in the folder can be deleted.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_EQ(test::ReadFileBytes(folder / "Velmora.xml"), before);
}

TEST(WspolnyXML, OneOwnerAtATime) {
    // Holds only while no owner is alive, so each test has to let go of its own.
    EXPECT_THROW(WspolnyXML(), std::logic_error);
    test::TempDir dir;
    TWspolnyXMLOwner owner(PathToU16(dir / "Velmora.xml"));
    EXPECT_EQ(&WspolnyXML(), &owner.Dokument());
    // The second owner throws while being constructed, so its destructor does not run, and the
    // first must stay registered. The next line checks that.
    EXPECT_THROW(TWspolnyXMLOwner second, std::logic_error);
    EXPECT_EQ(&WspolnyXML(), &owner.Dokument());
}

} // namespace
} // namespace velmora
