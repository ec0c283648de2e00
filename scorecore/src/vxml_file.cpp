/*
 * Holds one TvrXML score as a libxml2 document plus a cursor of system, staff and voice indices
 * and per-system tables of staves and voices whose node pointers point into the tree. Accessors
 * pass each index through resolve with the matching cursor field, the argument-free getters
 * passing -1, and a miss at any level yields null or zero. getProps reads the zip container,
 * probeVersion parses the bytes and checkRoot accepts only a score root whose first attribute
 * declares the TvrXML namespace, after which readInfo and the file time fill in the description.
 * releaseDocument clears the cached node pointers before freeing the tree they point into.
 */
#include "scorecore/vxml_file.h"

#include "platform/text.h"
#include "scorecore/result_codes.h"
#include "scorecore/tvrx_container.h"
#include "vxml_objects.h"
#include "vxml_packed.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>
#include <memory>

namespace scorecore {

namespace {

// Order in which sharps, then flats, enter a key signature; resetAccidentals maps each letter to
// its column through kStepLetters.
constexpr std::string_view kSharpSteps = "fcgdaeb";
constexpr std::string_view kFlatSteps = "beadgcf";
constexpr std::string_view kStepLetters = "cdefgab";
constexpr int kAccidentalSharp = 3;
constexpr int kAccidentalFlat = -4;

// Compares the local name alone, ignoring any namespace; null nodes and non-elements never match.
bool isLocalElement(const xmlNode* node, std::string_view localName) {
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->name != nullptr &&
           std::string_view(reinterpret_cast<const char*>(node->name)) == localName;
}

// The elements below top (not top itself) for which match holds, in document
// order; only the first when firstOnly. Elements are matched by local name,
// so that files whose elements inherit the TvrXML default namespace read like
// documents built in memory. The walk keeps no stack of its own, so a deep
// file costs it nothing, and a search for the first ends where it is found:
// the layout comes before the systems, which make up nearly all of a score.
template <typename Match>
void findElements(xmlNodePtr top, Match match, bool firstOnly, std::vector<xmlNodePtr>& out) {
    xmlNodePtr node = top != nullptr ? top->children : nullptr;
    while (node != nullptr) {
        if (node->type == XML_ELEMENT_NODE && match(node)) {
            out.push_back(node);
            if (firstOnly) return;
        }
        // Children are visited before siblings, which gives document order.
        if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
            node = node->children;
            continue;
        }
        while (node != nullptr && node != top && node->next == nullptr) node = node->parent;
        node = node != nullptr && node != top ? node->next : nullptr;
    }
}

// Puts a carriage return before each line feed: "a\nb" becomes "a\r\nb".
std::string withCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// "dd-mm-yyyy" of a FILETIME, in UTC.
std::string formatFileDate(platform::FileTime fileTime) {
    // floor rather than truncation, so a time before the epoch still lands on its own day.
    const auto day = std::chrono::floor<std::chrono::days>(platform::fileTimeToTimePoint(fileTime));
    const std::chrono::year_month_day ymd(day);
    char text[32];
    std::snprintf(
        text, sizeof text, "%02i-%02i-%04i", static_cast<int>(static_cast<unsigned>(ymd.day())),
        static_cast<int>(static_cast<unsigned>(ymd.month())), static_cast<int>(ymd.year()));
    return text;
}

}  // namespace

// log may be null; logStep then writes nothing.
CVxmlFile::CVxmlFile(CScoreLog* scoreLog) : log(scoreLog) {}

CVxmlFile::~CVxmlFile() {
    destroy();
}

// Returns the handle to its empty state; the stop flag and progress window are only dropped, not
// freed.
void CVxmlFile::destroy() {
    path.clear();
    // A handle read again must not report the earlier file's description.
    author.clear();
    keywords.clear();
    comment.clear();
    engine.clear();
    fileDate.clear();
    modTime = 0;
    resetCursor();
    staffLayouts.clear();
    staffLayouts.shrink_to_fit();
    staffLayoutCount = 0;
    releaseDocument();
    signal = nullptr;
    progressWindow = nullptr;
}

// Node pointers go first and document.reset() last, so nothing cached points into a freed tree.
void CVxmlFile::releaseDocument() {
    // The helper writes into voices that are about to go.
    objectWriter_.reset();
    handedStaves_.clear();
    for (CDomNodeGroup& system : systems) system.clear();
    systems.clear();
    systems.shrink_to_fit();
    systemsNode = nullptr;
    root = nullptr;
    stavesNode = nullptr;
    packed_.reset();
    document.reset();
}

// Writes "\tscoreconv|function:step" to the log, if one is set.
void CVxmlFile::logStep(std::string_view function, std::string_view step) const {
    if (log == nullptr) return;
    std::string line = "\tscoreconv|";
    line += function;
    line += ':';
    line += step;
    log->writeLine(line);
}

// --- cursor and tree -----------------------------------------------------------------

void CVxmlFile::setCursor(int system, int staff, int voice) {
    curSystem = system;
    curStaff = staff;
    curVoice = voice;
}

// The non-const overloads reuse these const lookups; each level returns null when the one above it
// does.
const CDomNodeGroup* CVxmlFile::systemAt(int system) const {
    system = resolve(system, curSystem);
    if (system < 0 || system >= getSystemCount()) return nullptr;
    return &systems[static_cast<std::size_t>(system)];
}
CDomNodeGroup* CVxmlFile::systemAt(int system) {
    return const_cast<CDomNodeGroup*>(std::as_const(*this).systemAt(system));
}

const CDomNodeItem* CVxmlFile::staffAt(int system, int staff) const {
    const CDomNodeGroup* group = systemAt(system);
    staff = resolve(staff, curStaff);
    if (group == nullptr || staff < 0 || staff >= group->itemCount()) return nullptr;
    return &group->items[static_cast<std::size_t>(staff)];
}
CDomNodeItem* CVxmlFile::staffAt(int system, int staff) {
    return const_cast<CDomNodeItem*>(std::as_const(*this).staffAt(system, staff));
}

const CVxmlVoice* CVxmlFile::voiceAt(int system, int staff, int voice) const {
    const CDomNodeItem* item = staffAt(system, staff);
    voice = resolve(voice, curVoice);
    if (item == nullptr || voice < 0 || voice >= item->voiceCount()) return nullptr;
    return &item->voices[static_cast<std::size_t>(voice)];
}
CVxmlVoice* CVxmlFile::voiceAt(int system, int staff, int voice) {
    return const_cast<CVxmlVoice*>(std::as_const(*this).voiceAt(system, staff, voice));
}

// Growth may reallocate, so pointers from systemAt, staffAt or voiceAt taken before are no longer
// valid.
bool CVxmlFile::addSystem() {
    try {
        systems.emplace_back();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

int CVxmlFile::getSystemStaffCount() const {
    const CDomNodeGroup* group = systemAt(-1);
    return group ? group->itemCount() : 0;
}

int CVxmlFile::getStaffVoiceCount() const {
    const CDomNodeItem* item = staffAt(-1, -1);
    return item ? item->voiceCount() : 0;
}

int CVxmlFile::getVoiceCount(int system, int staff) const {
    const CDomNodeItem* item = staffAt(system, staff);
    return item ? item->voiceCount() : 0;
}

int CVxmlFile::getSystemLastBar() const {
    const CDomNodeGroup* group = systemAt(-1);
    return group ? group->lastBar : 0;
}

int CVxmlFile::getSystemTempo(int system) const {
    const CDomNodeGroup* group = systemAt(system);
    return group ? group->tempo : 0;
}

xmlNodePtr CVxmlFile::getSystemStavesNode(int system) const {
    const CDomNodeGroup* group = systemAt(system);
    return group ? group->stavesNode : nullptr;
}

CBarNumbering* CVxmlFile::getSystemBarNumbering(int system) {
    CDomNodeGroup* group = systemAt(system);
    return group ? &group->barNumbering : nullptr;
}

int CVxmlFile::getSystemBeamGrouping(int system) const {
    const CDomNodeGroup* group = systemAt(system);
    return group ? group->beamGrouping : 0;
}

int CVxmlFile::getSystemInt(int system) const {
    const CDomNodeGroup* group = systemAt(system);
    return group ? group->systemInt : 0;
}

void CVxmlFile::setSystemInt(int value, int system) {
    if (CDomNodeGroup* group = systemAt(system)) group->systemInt = value;
}

xmlNodePtr CVxmlFile::getStaffNode(int system, int staff) const {
    const CDomNodeItem* item = staffAt(system, staff);
    return item ? item->node : nullptr;
}

xmlNodePtr CVxmlFile::getStaffNodeChecked(int system, int staff) const {
    return getStaffNode(system, staff);
}

CScoreClef* CVxmlFile::getStaffClef(int system, int staff) {
    CDomNodeItem* item = staffAt(system, staff);
    return item ? &item->clef : nullptr;
}

std::int8_t* CVxmlFile::getStaffKey(int system, int staff) {
    CDomNodeItem* item = staffAt(system, staff);
    return item ? &item->key : nullptr;
}

CMeter* CVxmlFile::getStaffTimeSig(int system, int staff) {
    CDomNodeItem* item = staffAt(system, staff);
    return item ? &item->timeSig : nullptr;
}

xmlNodePtr CVxmlFile::getNoteObjectsNode(int system, int staff, int voice) const {
    const CVxmlVoice* v = voiceAt(system, staff, voice);
    return v ? v->noteObjectsNode : nullptr;
}

// Tells a cursor that names no voice (kErrNotPresent) from a voice with no note objects
// (kXmlNotFound); out is nulled first.
int CVxmlFile::getFirstNoteObject(xmlNodePtr* out) const {
    if (out != nullptr) *out = nullptr;
    const xmlNodePtr noteObjects = getNoteObjectsNode(-1, -1, -1);
    if (noteObjects == nullptr) return kErrNotPresent;
    if (noteObjects->children == nullptr) return kXmlNotFound;
    if (out != nullptr) *out = noteObjects->children;
    return kOk;
}

int CVxmlFile::getVoiceTick(int system, int staff, int voice) const {
    const CVxmlVoice* v = voiceAt(system, staff, voice);
    return v ? v->tick : 0;
}

int CVxmlFile::getVoiceStemDir(int system, int staff, int voice) const {
    const CVxmlVoice* v = voiceAt(system, staff, voice);
    return v ? v->stemDir : 0;
}

// Does nothing when the cursor names no voice.
void CVxmlFile::addVoiceTick(int delta) {
    if (CVxmlVoice* v = voiceAt(-1, -1, -1)) v->tick += delta;
}

void CVxmlFile::setVoiceTick(int value) {
    if (CVxmlVoice* v = voiceAt(-1, -1, -1)) v->tick = value;
}

// Clears the voice's accidentals, then marks the first |fifths| (at most 7) steps in every row:
// fifths 2 marks f and c with the sharp value, -3 marks b, e and a with the flat one, and 0 only
// clears.
void CVxmlFile::resetAccidentals(int fifths, int system, int staff, int voice) {
    CVxmlVoice* v = voiceAt(system, staff, voice);
    if (v == nullptr) return;
    v->clearAccidentals();
    const std::string_view order = fifths > 0 ? kSharpSteps : kFlatSteps;
    const int mark = fifths > 0 ? kAccidentalSharp : kAccidentalFlat;
    const int n = std::min(fifths < 0 ? -fifths : fifths, 7);
    for (int i = 0; i < n; ++i) {
        const std::size_t step = kStepLetters.find(order[static_cast<std::size_t>(i)]);
        for (auto& row : v->accidentals) row[step] = mark;
    }
}

// --- settings and signals ------------------------------------------------------------

bool CVxmlFile::postProgress(platform::WParam wParam, platform::LParam lParam) const {
    // The window pointer is read atomically because another thread may replace it; false without a
    // window or when posting fails.
    if (progressWindow == nullptr) return false;
    platform::MessageTarget* target =
        std::atomic_ref<platform::MessageTarget*>(*progressWindow).load();
    if (target == nullptr) return false;
    return target->post(platform::WM_MXML_PROGRESS, wParam, lParam);
}

bool CVxmlFile::isStopRequested(int* out) const {
    // Any non-zero flag counts as a stop request, and out then receives kErrStopped.
    if (signal == nullptr || std::atomic_ref<int>(*signal).load() == 0) return false;
    if (out != nullptr) *out = kErrStopped;
    return true;
}

// Puts the staff number in place of the first "%i", or of the first "%d" if there is none: "Staff
// %i" with 3 gives "Staff 3".
std::string CVxmlFile::staffLayoutName(int staffNumber) const {
    std::string name = staffNameFormat;
    for (std::string_view conversion : {"%i", "%d"}) {
        const std::size_t at = name.find(conversion);
        if (at != std::string::npos) {
            name.replace(at, conversion.size(), std::to_string(staffNumber));
            break;
        }
    }
    return name;
}

// --- files ---------------------------------------------------------------------------

int CVxmlFile::getVersion(const std::filesystem::path& file) {
    return probeVersion(&file, {});
}

// Drops any earlier document, then parses either the file or the given bytes; the document is kept
// only if its root passes checkRoot.
int CVxmlFile::probeVersion(const std::filesystem::path* file, std::string_view bytes) {
    logStep("getVersion", "1");
    releaseDocument();
    logStep("getVersion", "2");
    // getProps passes bytes already taken out of the container, and getVersion a path.
    const int loaded = file ? xmldomLoadFile(*file, document) : xmldomParseMemory(bytes, document);
    int rc = loaded == kOk ? checkRoot() : kErrCannotOpen;
    if (rc != kOk) releaseDocument();
    logStep("getVersion", "Ende");
    return rc;
}

// Accepts a root named score whose first attribute is xmlns holding the TvrXML namespace; anything
// else is kErrUnknownFormat.
int CVxmlFile::checkRoot() {
    logStep("getVersion", "3");
    root = document.root();
    if (root == nullptr) return kErrUnknownFormat;
    logStep("getVersion", "4");
    if (xmldomNodeName(root) != "score") return kErrUnknownFormat;
    logStep("getVersion", "5");
    CAttrList attrs;
    // Its attributes alone: the text of the root is all of the score's.
    if (xmldomReadAttributes(root, attrs, XmlText::Skip) != kOk) return kErrUnknownFormat;
    logStep("getVersion", "6");
    // The namespace declaration must come first and be the default namespace,
    // as the writing system puts it.
    if (!attrs.attrNameIs(0, "xmlns") || !isTvrxmlNamespace(attrs.value(0))) {
        return kErrUnknownFormat;
    }
    logStep("getVersion", "7");
    return kOk;
}

int CVxmlFile::getProps(const std::filesystem::path& file) {
    logStep("getProps", "1");
    logStep("getProps", "2");
    std::string xml;
    if (readTvrxContainer(file, xml) != kOk) return kErrCannotOpen;
    // The path is kept only once the container has been read.
    path = file;
    logStep("getProps", "3");
    logStep("getProps", "4");
    int rc = probeVersion(nullptr, xml);
    if (rc != kOk) return rc;
    logStep("getProps", "5");
    rc = readInfo();
    if (rc != kOk) return rc;
    logStep("getProps", "6");
    engine = kVxmlEngineText;
    const std::optional<platform::FileTime> written = platform::fileTimeOf(file);
    if (!written) return kErrCannotOpen;
    logStep("getProps", "7");
    // The file's write time gives both modTime and the "dd-mm-yyyy" fileDate.
    modTime = *written;
    fileDate = formatFileDate(modTime);
    logStep("getProps", "Ende");
    return kOk;
}

// Reads only when the root's first child is an info element; otherwise nothing changes and the
// result is still kOk. Empty author or keywords keep the earlier value, while comment is always
// replaced.
int CVxmlFile::readInfo() {
    const xmlNodePtr info = root ? root->children : nullptr;
    if (info == nullptr || info->type != XML_ELEMENT_NODE || xmldomNodeName(info) != "info") {
        return kOk;
    }
    CAttrList rows;
    const int rc = xmldomGetChildAttributes(info, rows);
    if (rc != kOk) return rc;
    for (int i = 0; i < rows.count(); ++i) {
        const std::string_view text = rows.text(i);
        if (rows.elementNameIs(i, "author")) {
            if (!text.empty()) author = text;
        } else if (rows.elementNameIs(i, "keywords")) {
            if (!text.empty()) keywords = text;
        } else if (rows.elementNameIs(i, "comment")) {
            comment = withCrLf(text);
        }
    }
    return kOk;
}

// Resets the outputs and cached staves node, then finds the first staves under a layout anywhere
// in the document, falling back to a direct lookup under the root. The staffLayout elements are
// gathered at any depth below it, else from its direct children; kErrIndex when none is found.
int CVxmlFile::getLayoutStaffNum(int* count, std::vector<xmlNodePtr>* out) {
    if (count != nullptr) *count = 0;
    if (out != nullptr) out->clear();
    stavesNode = nullptr;
    staffLayoutCount = 0;
    if (!document || root == nullptr) return kErrIndex;
    // The first "staves" of a "layout" anywhere in the document.
    std::vector<xmlNodePtr> found;
    findElements(
        root, [](const xmlNode* n) { return isLocalElement(n, "staves") && isLocalElement(n->parent, "layout"); },
        true, found);
    if (!found.empty()) {
        stavesNode = found.front();
    } else {
        xmlNodePtr layout = nullptr;
        if (xmldomGetChild(root, "layout", &layout) != kOk ||
            xmldomGetChild(layout, "staves", &stavesNode) != kOk) {
            stavesNode = nullptr;
            return kErrIndex;
        }
    }
    std::vector<xmlNodePtr> layouts;
    findElements(stavesNode, [](const xmlNode* n) { return isLocalElement(n, "staffLayout"); }, false, layouts);
    if (layouts.empty()) {
        for (xmlNodePtr child = stavesNode->children; child != nullptr; child = child->next) {
            if (child->type == XML_ELEMENT_NODE && xmldomNodeName(child) == "staffLayout") {
                layouts.push_back(child);
            }
        }
    }
    if (layouts.empty()) return kErrIndex;
    staffLayoutCount = static_cast<int>(layouts.size());
    if (count != nullptr) *count = staffLayoutCount;
    if (out != nullptr) *out = std::move(layouts);
    return kOk;
}

// Frees the system's element only if it belongs to this document, then clears every node pointer
// of its staves and voices so none points at freed nodes; the group itself stays in systems.
void CVxmlFile::releaseSystemElements(int system) {
    CDomNodeGroup* group = systemAt(system);
    if (group == nullptr) return;
    if (group->node != nullptr && group->node->doc == document.get()) {
        xmlUnlinkNode(group->node);
        xmlFreeNode(group->node);
    }
    group->node = nullptr;
    group->stavesNode = nullptr;
    for (CDomNodeItem& staff : group->items) {
        staff.node = nullptr;
        staff.voicesNode = nullptr;
        for (CVxmlVoice& voice : staff.voices) {
            voice.voiceNode = nullptr;
            voice.noteObjectsNode = nullptr;
        }
    }
}

// Index of the first layout whose description matches, or -1.
int CVxmlFile::getLayoutPosOfStaff(std::string_view name) const {
    for (std::size_t i = 0; i < staffLayouts.size(); ++i) {
        if (staffLayouts[i].description == name) return static_cast<int>(i);
    }
    return -1;
}

// Fails with kErrWrite when there is no document or it cannot be serialized.
int CVxmlFile::writeFile(const std::filesystem::path& target) {
    std::string xml;
    if (!document || xmldomSaveToString(document, xml) != kOk) return kErrWrite;
    // Packed systems go where the document holds the empty "systems": they
    // are in the deflate stream already.
    return packed_ ? packed_->write(target, xml) : writeTvrxContainer(target, xml);
}

}  // namespace scorecore
