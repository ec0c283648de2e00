/*
 * Builds the elements a MusicXML writer appends: a backup with its duration inside a chosen
 * measure of a part, and a time-modification inside a note. Each element is made detached, filled
 * with its children and only then attached at its nesting depth. Beside them are the staff-line
 * count of a pattern, saving the document to a file and recording the original file name.
 */
#include "musicxml/output_elements.h"

#include <new>
#include <string>

#include "musicxml/mxml_file.h"
#include "scorecore/result_codes.h"

namespace scoreconv {

using scorecore::kErrIndex;
using scorecore::kErrOutOfMemory;
using scorecore::kOk;
using scorecore::XmlElementArgs;

namespace {

// These are the nesting depths handed to the DOM helpers: 3 for a child of a measure, 4 for a
// child of a note, and 5 for the children of time-modification.
constexpr int kDepthMeasureChild = 3;
constexpr int kDepthNoteChild = 4;

}  // namespace

int appendBackup(scorecore::XmlDocument& doc, const scorecore::CDomNodeGroup& part, int32_t measureIndex,
                 int32_t ticks) {
    // measureIndex must name an existing item of the part that holds a node; otherwise kErrIndex
    // is returned and nothing is built.
    if (measureIndex < 0 || measureIndex >= part.itemCount()) return kErrIndex;
    xmlNodePtr measure = part.items[static_cast<std::size_t>(measureIndex)].node;
    if (measure == nullptr) return kErrIndex;
    xmlNodePtr backup = nullptr;
    // The backup gets its duration before it is attached, so a failure while building it leaves
    // the measure unchanged.
    if (const int rc = scorecore::xmldomAppendElement(XmlElementArgs(doc, nullptr, "backup").out(&backup)); rc != kOk) {
        return rc;
    }
    if (const int rc = scorecore::xmldomAppendElement(XmlElementArgs(doc, backup, "duration")
                                                          .depth(kDepthNoteChild)
                                                          .indent()
                                                          .text(std::to_string(ticks)));
        rc != kOk) {
        return rc;
    }
    return scorecore::xmldomAppendChild(doc, measure, backup, kDepthMeasureChild, true, true);
}

int appendBackup(CMxmlFile& file, int32_t ticks, int32_t partIndex) {
    // A partIndex of -1 means the writer's current part; the measure is always the writer's
    // current one.
    const int32_t index = partIndex == -1 ? file.writerPart : partIndex;
    if (index < 0 || static_cast<std::size_t>(index) >= file.writer.parts.size()) return kErrIndex;
    return appendBackup(file.document, file.writer.parts[static_cast<std::size_t>(index)].group, file.writerMeasure,
                        ticks);
}

int appendTimeModification(scorecore::XmlDocument& doc, xmlNodePtr note, const scorecore::CScoreEvent& event) {
    // A tupletCount of 0 means no tuplet: kOk is returned and the note is left untouched.
    if (event.tupletCount == 0) return kOk;
    xmlNodePtr modification = nullptr;
    if (const int rc =
            scorecore::xmldomAppendElement(XmlElementArgs(doc, nullptr, "time-modification").out(&modification));
        rc != kOk) {
        return rc;
    }
    // For example, tupletCount 3 and tupletNormal 2 give actual-notes 3 and normal-notes 2.
    for (const auto& [name, value] : {std::pair{"actual-notes", event.tupletCount}, std::pair{"normal-notes", event.tupletNormal}}) {
        if (const int rc = scorecore::xmldomAppendElement(XmlElementArgs(doc, modification, name)
                                                              .depth(kDepthNoteChild + 1)
                                                              .indent()
                                                              .text(std::to_string(value)));
            rc != kOk) {
            return rc;
        }
    }
    return scorecore::xmldomAppendChild(doc, note, modification, kDepthNoteChild, true, true);
}

// "1" gives 1 line, and an empty pattern or "5" gives 5. Any other pattern counts its '|'
// characters, so "|-|-|" gives 3 and "3" gives 0.
int32_t staffLineCount(std::string_view pattern) {
    if (pattern == "1") return 1;
    if (pattern.empty() || pattern == "5") return 5;
    int32_t lines = 0;
    for (const char c : pattern) lines += c == '|' ? 1 : 0;
    return lines;
}

// Any failure of the save is reported as kErrWrite, whatever code the DOM returned.
int saveFile(const CMxmlFile& file, const std::filesystem::path& path) {
    // Straight into the file: a large score is not held once more as text.
    return scorecore::xmldomSaveToFile(file.document, path) == kOk ? kOk : scorecore::kErrWrite;
}

void setOriginalFilename(CMxmlFile& file, std::string_view name) { file.fnOriginal = std::string(name); }

}  // namespace scoreconv
