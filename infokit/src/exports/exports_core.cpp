// The core exports: language, product row, owner window, strings, application
// variables and the uninstall entry's version.
#include <dlfcn.h>

#include "diag_log.h"
#include "export_text.h"
#include "exports_shared.h"
#include "string_table.h"
#include "uninstall_version.h"

using namespace infokit;
using namespace infokit::exports;

namespace infokit::exports {

// Resolves the file containing this very function with dladdr and canonical, so symlinks are
// followed to the real library. When dladdr fails the result is empty, and a failed canonical also
// gives an empty path whose parent is empty.
std::filesystem::path libraryFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code ec;
    return std::filesystem::canonical(info.dli_fname, ec).parent_path();
}

// Rebuilds the store whenever rootFromEnvironment returns another root than the one it was made
// for. A reference returned by an earlier call does not survive that replacement.
platform::SettingsStore& settingsStore() {
    // The settings live where the host's own do, also when its environment
    // names another place later (as a host's tests do).
    static std::filesystem::path root;
    static std::unique_ptr<platform::SettingsStore> store;
    const std::filesystem::path now = platform::SettingsStore::rootFromEnvironment();
    if (!store || now != root) {
        store = std::make_unique<platform::SettingsStore>(now);
        root = now;
    }
    return *store;
}

// Makes a new registry writer on each call, running infokitreg from beside the library for the
// selected product row.
std::unique_ptr<RegistryWriterProcess> makeRegistryWriter() {
    return std::make_unique<RegistryWriterProcess>(libraryFolder() / "infokitreg", state().productIndex);
}

}  // namespace infokit::exports

namespace {

// Only 500 to 553 are public, and 530 and 549 are excluded. Each allowed number is looked up as
// kPublicBase plus the number in the current language, so 512 becomes kPublicBase + 512.
std::optional<std::string> publicString(int32_t number) {
    if (number < 500 || number > 553 || number == 530 || number == 549) return std::nullopt;
    return loadText(state().language, txt::kPublicBase + number);
}

}  // namespace

extern "C" {

// Any value is stored; an unknown code later gets English texts through languageInfo's default.
int32_t setlanguage(int32_t language) {
    state().language = language;
    return language;
}

// Rows 0 to kProductRows - 1 (51) are accepted; an out-of-range index leaves the selection
// unchanged.
bool setprogindex(int32_t index) {
    if (index < 0 || index >= kProductRows) return false;
    state().productIndex = index;
    return true;
}

ikWindow setmainwindow(ikWindow window) {
    state().mainWindow = window;
    return window;
}

// Converts the text and reuses the narrow export, so both refuse an empty key.
bool setprogramkeyW(const ikWChar* key) {
    const auto text = in(key);
    return text && setprogramkey(text->c_str());
}

bool setprogramkey(const char* key) {
    const auto text = in(key);
    if (!text || text->empty()) return false;
    state().programKey = *text;
    return true;
}

// False for a number outside the public set, a text missing in every table, or a failed copy by
// out.
bool getdllstringW(int32_t number, ikWChar* buffer) {
    const auto text = publicString(number);
    return text && out(*text, buffer, INFOKIT_STRING_CHARS);
}

bool getdllstring(int32_t number, char* buffer) {
    const auto text = publicString(number);
    return text && out(*text, buffer, INFOKIT_STRING_CHARS);
}

bool getprogramnameW(ikWChar* buffer) { return out(state().product().displayName, buffer, INFOKIT_STRING_CHARS); }

bool getprogramname(char* buffer) { return out(state().product().displayName, buffer, INFOKIT_STRING_CHARS); }

bool appvar_addW(const ikWChar* name, const ikWChar* value) {
    const auto n = in(name);
    const auto v = in(value);
    return n && v && appvarAdd(state(), *n, *v);
}

bool appvar_add(const char* name, const char* value) {
    const auto n = in(name);
    const auto v = in(value);
    return n && v && appvarAdd(state(), *n, *v);
}

bool appvar_getW(const ikWChar* name, ikWChar* buffer) {
    const auto n = in(name);
    // A null buffer or an unconvertible name is refused before the lookup.
    const auto value = n && buffer != nullptr ? appvarGet(state(), *n) : std::nullopt;
    return value && out(*value, buffer, INFOKIT_APPVAR_VALUE_CHARS);
}

bool appvar_get(const char* name, char* buffer) {
    const auto n = in(name);
    const auto value = n && buffer != nullptr ? appvarGet(state(), *n) : std::nullopt;
    return value && out(*value, buffer, INFOKIT_APPVAR_VALUE_CHARS);
}

// Builds a registry writer for this one call and combines it with the current settings store and
// product row.
bool set_program_uninstallversion(int32_t build, int32_t preferredView) {
    const auto writer = makeRegistryWriter();
    return setProgramUninstallVersion(settingsStore(), *writer, state().product(), build, preferredView);
}

bool log_ison(void) { return hostLog().isOn(); }

// Null text is ignored.
void log_writeline(const char* text) {
    if (text != nullptr) hostLog().write("LIB", 1, {}, 0, text);
}

}  // extern "C"
