// MusicXML entries through the score library: reading a file with its play
// model, and converting it into a TvrXML file beside its source.
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/text.h"
#include "qvp3_pipeline/entry_model.h"
#include "qvp3_pipeline/entry_sources.h"
#include "scoreconv/scoreconv.h"

namespace qvp3 {
namespace fs = std::filesystem;

namespace {

constexpr const char* kProgramName = "Tavrena Orvendo 3";
constexpr std::int32_t kTicksPerQuarter = 480;
constexpr std::string_view kConvertedScoreSuffix = ".tvrx";
constexpr std::string_view kConversionLabel = "qvx.cnv";

// A handle goes with its contents: the score first, then the object.
struct MxmlFree {
    void operator()(scMxmlFile* file) const {
        mxmlDestroyFile(&file);
        mxmlFreeFile(&file);
    }
};
struct VxmlFree {
    void operator()(scVxmlFile* file) const {
        vxmlDestroyFile(&file);
        vxmlFreeFile(&file);
    }
};
using MxmlHandle = std::unique_ptr<scMxmlFile, MxmlFree>;
using VxmlHandle = std::unique_ptr<scVxmlFile, VxmlFree>;

MxmlHandle newMxmlFile(const ScoreLibraryHost& host, std::int32_t mode) {
    MxmlHandle file(mxmlNewFile(host.window, mode, host.stopWord, kTicksPerQuarter, kProgramName, host.log));
    // Progress is sent, so that the window shows it while this thread works.
    if (file) mxmlSetCallbackWindow(file.get(), host.window, 0);
    // Everything a score holds is carried over: articulations, dynamics, lyrics and the rest.
    if (file) mxmlCopyConvProps(file.get(), SCORECONV_CONV_ALL);
    return file;
}

// A wide text of the library's as the program keeps texts; empty for none.
std::string wideText(const scWChar* text) {
    return text == nullptr ? std::string() : platform::utf16ToUtf8(std::u16string_view(text));
}

// The project's folder, else the system's temporary folder; empty when
// neither is there.
fs::path conversionFolder(const ProjectEntry& entry) {
    std::error_code ec;
    if (entry.project != nullptr) {
        const fs::path& folder = entry.project->data.ProjectFolder;
        if (!folder.empty() && fs::is_directory(folder, ec)) return folder;
    }
    fs::path temp = fs::temp_directory_path(ec);
    return ec ? fs::path() : temp;
}

// The library's mode-5 run: source read as MusicXML, written as a zipped
// TvrXML file at target.
int convertToTvrxml(const fs::path& source, const fs::path& target, const ScoreLibraryHost& host) {
    // The TvrXML handle is freed after the MusicXML one that writes through it.
    const VxmlHandle vxml(vxmlNewFile(host.log));
    if (!vxml) return kCnvOutOfMemory;
    vxmlCopyConvProps(vxml.get(), SCORECONV_CONV_ALL);
    const MxmlHandle file = newMxmlFile(host, SCORECONV_MODE_TVRXML);
    if (!file) return kCnvOutOfMemory;
    const std::string from = source.string();
    const std::string to = target.string();
    int result = kCnvOk;
    CThreadProcParams params{};
    params.file = file.get();
    params.vxml = vxml.get();
    params.sourcePath = from.c_str();
    params.targetPath = to.c_str();
    params.result = &result;
    mxmlConvertProc(&params);
    return result;
}

int convertBesideSource(ProjectEntry& entry, const ScoreLibraryHost& host) {
    if (host.stopWord != nullptr && *host.stopWord != 0) return kCnvStopped;
    fs::path source = entry.Filename;
    fs::path target = cnvConvertedScorePath(source);
    // Moving the result over its own source (a link under the target's name)
    // would lose the source.
    if (platform::isSameFile(source, target)) return kCnvCannotCreateFile;
    // One of the program's own temporary files: what a killed conversion
    // leaves is removed by the next one made in that folder.
    const fs::path folder = conversionFolder(entry);
    if (folder.empty()) return kCnvCannotCreateFile;
    platform::ScopedTempFile cnv(folder, kConversionLabel);
    if (!cnv.made()) return kCnvCannotCreateFile;
    if (const int rc = convertToTvrxml(source, cnv.path(), host); rc != kCnvOk) return rc;
    // A rename replaces an older converted score only by the complete new one,
    // with the mode any file the program writes gets (the temporary file is
    // the owner's only); across file systems the copy goes to a temporary
    // file beside the target first.
    if (!(cnv.hold() && cnv.moveTo(target)) && !platform::moveFile(cnv.path(), target, true)) {
        return kCnvCannotCreateFile;
    }
    // Moves only from here on: nothing can fail with the new file in place.
    entry.FilenameOrig = std::move(source);
    entry.Filename = std::move(target);
    entry.kind = EntryKind::TvrXml;
    return kCnvOk;
}

int loadPlayModel(ProjectEntry& entry, const ScoreLibraryHost& host, int& staves) {
    const MxmlHandle file = newMxmlFile(host, SCORECONV_MODE_REAL_TIME);
    if (!file) return kCnvOutOfMemory;
    const std::string source = entry.Filename.string();
    std::int64_t playTime = 0;
    int result = kCnvOk;
    CThreadProcParams params{};
    params.file = file.get();
    params.sourcePath = source.c_str();
    params.playTime = &playTime;
    params.result = &result;
    mxmlConvertProc(&params);
    if (result != kCnvOk) return result;
    entry.kind = EntryKind::MusicXml;
    // The library counts one row more: the score-wide events.
    staves = mxmlGetStaveNum(file.get()) - 1;
    // What the entry shows and the project keeps while it is held as MusicXML:
    // the source's date as read, its staves' names and its description.
    entry.modDate = mxmlGetModDate(file.get());
    PipelineEntryModel& model = cnvEntryModel(entry);
    model.staveNames.clear();
    for (int s = 0; s < staves; ++s) model.staveNames.push_back(wideText(mxmlGetStaffNameW(file.get(), s)));
    model.infoText = wideText(mxmlGetDescW(file.get()));
    return kCnvOk;
}

}  // namespace

fs::path cnvConvertedScorePath(const fs::path& source) {
    fs::path target = source;
    target += kConvertedScoreSuffix;
    return target;
}

int cnvOpenMusicXml(ProjectEntry& entry, const ScoreLibraryHost& host, int& staves) {
    try {
        return loadPlayModel(entry, host, staves);
    } catch (const std::bad_alloc&) {
        return kCnvOutOfMemory;
    }
}

int cnvMusicXmlToTvrx(ProjectEntry& entry, const ScoreLibraryHost& host) {
    if (!entry.FilenameOrig.empty()) {
        entry.kind = EntryKind::TvrXml;
        return kCnvOk;
    }
    try {
        return convertBesideSource(entry, host);
    } catch (const std::bad_alloc&) {
        return kCnvOutOfMemory;
    }
}

}  // namespace qvp3
