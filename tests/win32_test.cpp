// What only the real target can show: the 32-bit instance size, the HMODULE
// that the module's DllMain saved, and the DLL's own export and import tables,
// read from its PE headers in memory as the Windows loader used them. Relies
// on the module being loaded by the test host with LoadLibrary.
#include <windows.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

#include "convert/line_processing.h"
#include "tests/module_fixture.h"

namespace {

HMODULE ModuleHandle(const LoadedModule& module) { return static_cast<HMODULE>(module.native); }

template <typename T>
const T* AtRva(HMODULE image, DWORD rva) {
    return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(image) + rva);
}

// The image's data directory `index`, after checking that it is a 32-bit x86 image.
const IMAGE_DATA_DIRECTORY& Directory(HMODULE image, int index) {
    const auto* dos = AtRva<IMAGE_DOS_HEADER>(image, 0);
    EXPECT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    const auto* headers = AtRva<IMAGE_NT_HEADERS32>(image, static_cast<DWORD>(dos->e_lfanew));
    EXPECT_EQ(headers->Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
    EXPECT_EQ(headers->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(headers->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    return headers->OptionalHeader.DataDirectory[index];
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The names in an image's export table.
std::set<std::string> ExportedNames(HMODULE image) {
    const IMAGE_DATA_DIRECTORY& directory = Directory(image, IMAGE_DIRECTORY_ENTRY_EXPORT);
    std::set<std::string> names;
    if (directory.VirtualAddress == 0) return names;
    const auto* exports = AtRva<IMAGE_EXPORT_DIRECTORY>(image, directory.VirtualAddress);
    const auto* nameRvas = AtRva<DWORD>(image, exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.insert(AtRva<char>(image, nameRvas[i]));
    return names;
}

// One entry of an import table: by ordinal, or by name.
struct Import {
    bool byOrdinal;
    WORD ordinal;
    std::string name;
    FARPROC boundTo;  // what the loader wrote into the import address table
};

// Every import of an image, by the lower-case name of the DLL it comes from.
std::map<std::string, std::vector<Import>> ImportsOf(HMODULE image) {
    std::map<std::string, std::vector<Import>> imports;
    const IMAGE_DATA_DIRECTORY& directory = Directory(image, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (directory.VirtualAddress == 0) return imports;
    for (const auto* descriptor = AtRva<IMAGE_IMPORT_DESCRIPTOR>(image, directory.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        std::vector<Import>& entries = imports[Lower(AtRva<char>(image, descriptor->Name))];
        // The lookup table keeps what was asked for; the address table now
        // holds what it was bound to.
        EXPECT_NE(descriptor->OriginalFirstThunk, 0u);
        const auto* lookup = AtRva<IMAGE_THUNK_DATA32>(image, descriptor->OriginalFirstThunk);
        const auto* bound = AtRva<IMAGE_THUNK_DATA32>(image, descriptor->FirstThunk);
        for (; lookup->u1.AddressOfData != 0; ++lookup, ++bound) {
            Import entry{};
            entry.boundTo = reinterpret_cast<FARPROC>(static_cast<UINT_PTR>(bound->u1.Function));
            if (IMAGE_SNAP_BY_ORDINAL32(lookup->u1.Ordinal)) {
                entry.byOrdinal = true;
                entry.ordinal = static_cast<WORD>(IMAGE_ORDINAL32(lookup->u1.Ordinal));
            } else {
                entry.name = AtRva<IMAGE_IMPORT_BY_NAME>(image, lookup->u1.AddressOfData)->Name;
            }
            entries.push_back(entry);
        }
    }
    return imports;
}

bool IsSystemDll(const std::string& name) {
    char directory[MAX_PATH];
    UINT length = GetSystemDirectoryA(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    std::string path = std::string(directory, length) + "\\" + name;
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(Win32Target, InstanceSizeIs48AndTheRecordFitsInIt) {
    EXPECT_EQ(sizeof(Word), 4u);
    int32_t answered = Module().tavMain(nullptr, MSG_GET_INSTANCE_SIZE, 0, 0);
    EXPECT_EQ(answered, 48);
    EXPECT_LE(sizeof(LineState), static_cast<size_t>(answered));
}

TEST(Win32Target, ModuleHandleIsTheHmoduleThatLoadLibraryReturned) {
    HMODULE loaded = ModuleHandle(Module());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(GetModuleHandleA(DefaultModulePath().c_str()), loaded);

    Word slot[2] = {0, 0x5A5A5A5Au};  // the word after the slot must stay as it is
    EXPECT_EQ(Module().tavMain(nullptr, MSG_GET_MODULE_HANDLE, 0, reinterpret_cast<Word>(&slot[0])), 0);
    EXPECT_EQ(slot[0], reinterpret_cast<Word>(loaded));
    EXPECT_EQ(slot[1], 0x5A5A5A5Au);

    // A second copy, loaded from elsewhere, has a handle of its own.
    FreshModule fresh;
    ASSERT_NE(fresh.tavMain(), nullptr);
    HMODULE freshHandle = ModuleHandle(fresh.module());
    Word freshSlot = 0;
    fresh.tavMain()(nullptr, MSG_GET_MODULE_HANDLE, 0, reinterpret_cast<Word>(&freshSlot));
    EXPECT_EQ(freshSlot, reinterpret_cast<Word>(freshHandle));
    EXPECT_NE(freshHandle, loaded);
}

TEST(Win32Target, ModuleExportsTavMainAloneUnderItsPlainName) {
    HMODULE image = ModuleHandle(Module());
    const IMAGE_DATA_DIRECTORY& directory = Directory(image, IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(directory.VirtualAddress, 0u);
    const auto* exports = AtRva<IMAGE_EXPORT_DIRECTORY>(image, directory.VirtualAddress);
    EXPECT_EQ(exports->NumberOfFunctions, 1u);
    ASSERT_EQ(exports->NumberOfNames, 1u);
    EXPECT_STREQ(AtRva<char>(image, AtRva<DWORD>(image, exports->AddressOfNames)[0]), "TavMain");
    const DWORD entryRva = AtRva<DWORD>(image, exports->AddressOfFunctions)[0];
    EXPECT_EQ(reinterpret_cast<FARPROC>(const_cast<BYTE*>(AtRva<BYTE>(image, entryRva))),
              GetProcAddress(image, "TavMain"));
    EXPECT_EQ(GetProcAddress(image, "TavMain@16"), nullptr);
}

TEST(Win32Target, ModuleImportsTheFiveServicesByOrdinalAndOtherwiseOnlySystemDlls) {
    HMODULE defaultLibrary = GetModuleHandleA("tavdfltn.dll");
    ASSERT_NE(defaultLibrary, nullptr);
    std::map<std::string, std::vector<Import>> imports = ImportsOf(ModuleHandle(Module()));

    ASSERT_EQ(imports.count("tavdfltn.dll"), 1u);
    std::set<WORD> ordinals;
    for (const Import& service : imports["tavdfltn.dll"]) {
        EXPECT_TRUE(service.byOrdinal) << "imported by name: " << service.name;
        ordinals.insert(service.ordinal);
        // Bound to the very library the host has loaded, whose controls the tests use.
        EXPECT_EQ(service.boundTo, GetProcAddress(defaultLibrary, MAKEINTRESOURCEA(service.ordinal)))
            << "ordinal " << service.ordinal;
    }
    EXPECT_EQ(ordinals, (std::set<WORD>{1, 2, 3, 4, 23}));
    EXPECT_EQ(imports["tavdfltn.dll"].size(), 5u);

    // No MinGW runtime DLL: everything else comes from Windows itself.
    for (const auto& [dll, entries] : imports) {
        if (dll != "tavdfltn.dll") {
            EXPECT_TRUE(IsSystemDll(dll)) << dll;
        }
    }
}

TEST(Win32Target, StandInExportsTheServicesWithoutNamesAndItsControlsByName) {
    HMODULE defaultLibrary = GetModuleHandleA("tavdfltn.dll");
    ASSERT_NE(defaultLibrary, nullptr);
    for (WORD ordinal : {1, 2, 3, 4, 23}) {
        EXPECT_NE(GetProcAddress(defaultLibrary, MAKEINTRESOURCEA(ordinal)), nullptr) << ordinal;
    }
    // No service under any spelling of its name: every name is a control's.
    std::set<std::string> names = ExportedNames(defaultLibrary);
    for (const std::string& name : names) {
        EXPECT_EQ(name.rfind("TavDfltn", 0), 0u) << "unexpected export " << name;
    }
    EXPECT_EQ(names.count("TavDfltnReset"), 1u);
    EXPECT_EQ(names.count("TavDfltnCounts"), 1u);
}

}  // namespace
