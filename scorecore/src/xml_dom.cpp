/*
 * Wraps libxml2 for reading and writing scores. Documents come from a start template or a bare
 * TvrXML skeleton, from memory, or from a file read in capped chunks. They are saved to a string,
 * to a file through an atomic writer, or node by node through XmlNodeSaver. XmlDocument owns the
 * libxml2 document together with a private holder element, which keeps elements built without a
 * parent alive until freeAll. Lookups match children by qualified name and copy attributes into
 * CAttrList rows. Building helpers always link new nodes last and add indentation text nodes that
 * can be taken out again one at a time.
 */
#include "scorecore/xml_dom.h"

#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/text.h"
#include "scorecore/result_codes.h"
#include "scorecore/xml_text.h"
#include "start_template.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

namespace scorecore {

namespace {

// libxml2's xmlChar is unsigned char. These two casts let std::string data and string literals
// pass in and out without copying.
const xmlChar* xc(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}
const char* cc(const xmlChar* text) {
    return reinterpret_cast<const char*>(text);
}

// libxml2 wants its globals set up once before threads use it.
void initLibxml() {
    // A function-local static is initialized only once, even when first calls run concurrently, so
    // xmlInitParser runs once per process.
    static const bool done = [] {
        xmlInitParser();
        return true;
    }();
    (void)done;
}

// Reading never touches the network, never loads a DTD and never substitutes
// entities; blank text between elements is dropped as the reader expects. A
// short text (most attribute values) is kept inside its node instead of in a
// block of its own: a large score has millions of them.
constexpr int kReadOptions =
    XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;
// Templates that are built upon keep their white space.
constexpr int kTemplateOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Links child as parent's last child without merging adjacent text nodes, as a DOM
// appendChild does: our indentation nodes must stay separate nodes so that they
// can be taken out again one by one.
void linkLast(xmlNodePtr parent, xmlNodePtr child) {
    // The child's old links are overwritten, not undone. It must therefore be unlinked from any
    // earlier parent before this call, which is why xmldomAppendChild unlinks it first and
    // holdDetached refuses linked nodes.
    child->parent = parent;
    child->prev = parent->last;
    child->next = nullptr;
    // For a parent with no children, the child also becomes the first child. Otherwise the old
    // last node is pointed forward to it.
    if (parent->last != nullptr) {
        parent->last->next = child;
    } else {
        parent->children = child;
    }
    parent->last = child;
}

// A text node whose short text (an indentation, a note's type or step) is
// kept once in the document's dictionary: a written score has millions of
// them, most alike. libxml2 frees a text only when its dictionary does not
// hold it, and copies it when the node is changed or copied.
constexpr std::size_t kSharedTextChars = 15;

xmlNodePtr newSharedText(xmlDocPtr doc, const std::string& content) {
    // A document without a dictionary, or a text longer than 15 characters, gets an ordinary node
    // that owns its own copy.
    if (doc->dict == nullptr || content.size() > kSharedTextChars) return xmlNewDocText(doc, xc(content.c_str()));
    // The lookup returns the dictionary's single copy and adds it on first use. Two indents of the
    // same depth therefore point at the same bytes.
    const xmlChar* shared = xmlDictLookup(doc->dict, xc(content.c_str()), static_cast<int>(content.size()));
    if (shared == nullptr) return nullptr;
    // The node is created empty so that no private copy is made; its content is then set to the
    // shared string.
    xmlNodePtr text = xmlNewDocText(doc, nullptr);
    if (text != nullptr) text->content = const_cast<xmlChar*>(shared);
    return text;
}

// Compares a node's qualified name with name. The common case is an element without a prefix: its
// local name is compared directly, without building a string. Every other node goes through
// xmldomNodeName, so a text node matches "#text" and a prefixed element matches "p:name".
bool nameEquals(const xmlNode* node, std::string_view name) {
    if (node->type == XML_ELEMENT_NODE && (node->ns == nullptr || node->ns->prefix == nullptr)) {
        return node->name != nullptr && std::string_view(cc(node->name)) == name;
    }
    return xmldomNodeName(node) == name;
}

// Skips the white space that isspace accepts in the C locale (space, tab, newline, carriage
// return, vertical tab, form feed), which is how atoi and atof start.
std::string_view leadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\v' || text[i] == '\f')) {
        ++i;
    }
    return text.substr(i);
}

// Reads an optional sign and the digits after it, stopping at the first non-digit as atoi does,
// but it never overflows. Examples: "  -42px" gives -42, "abc" gives 0, "99999999999" stops
// accumulating after ten digits and clamps to 2147483647, and "-2147483648" reaches exactly
// INT_MAX + 1 and gives INT_MIN.
int parseIntLikeAtoi(std::string_view text) {
    text = leadingNumber(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        // The check runs after every digit. The value therefore never exceeds about ten times
        // INT_MAX plus 9, well inside long long.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) break;
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}

// std::from_chars rejects a leading '+', so the '+' is dropped first. from_chars takes the longest
// valid prefix and ignores the locale, so "3abc" gives 3 and "1.5e" gives 1.5. Text with no
// number, out-of-range values, and parsed inf or nan all give 0.0.
double parseFloatLikeAtof(std::string_view text) {
    text = leadingNumber(text);
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc()) return 0.0;
    return std::isfinite(value) ? value : 0.0;
}

// The whole stream into bytes; false when it holds more than maxBytes or a read fails.
bool readCapped(std::istream& in, std::size_t maxBytes, std::string& bytes) {
    char chunk[65536];
    // A short last read sets eof and fail and ends the loop. gcount still counts that partial
    // chunk, so its bytes are appended before the test.
    while (in) {
        in.read(chunk, sizeof chunk);
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
        // The cap is checked after each 64 KiB chunk, so up to one chunk beyond maxBytes may be
        // read before the call gives up.
        if (bytes.size() > maxBytes) return false;
    }
    // eof and fail are the normal way the loop ends; only bad marks a read error.
    return !in.bad();
}

int parseStartTemplate(std::string_view bytes, XmlDocument& doc) {
    // Template bytes keep their white space (kTemplateOptions). doc takes the tree before the root
    // check, so a rootless document is freed when the caller resets doc.
    xmlDocPtr parsed = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                     kTemplateOptions);
    if (parsed == nullptr) return kErrXmlDocument;
    doc = XmlDocument(XmlDocPtr(parsed));
    return doc.root() != nullptr ? kOk : kErrXmlDocument;
}

// A template file found is used as it is (a damaged one is an error, not a
// reason to fall back); without one the built-in copy of data/start.xml
// serves, so that a host anywhere can write MusicXML.
int loadStartTemplate(XmlDocument& doc) {
    // Tried in order: beside the program, then in the current directory. The first regular file
    // found is used.
    const std::filesystem::path candidates[] = {
        platform::programFolder() / "data" / "start.xml",
        std::filesystem::path("start.xml"),
    };
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(candidate, ec)) continue;
        std::ifstream in(candidate, std::ios::binary);
        // A file that exists but cannot be opened is passed over. A file that opens but fails to
        // read or parse ends the search with an error.
        if (!in) continue;
        std::string bytes;
        if (!readCapped(in, kMaxXmlBytes, bytes)) return kErrXmlDocument;
        return parseStartTemplate(bytes, doc);
    }
    return parseStartTemplate(kBuiltInStartTemplate, doc);
}

// Builds an empty TvrXML document. When asked, an "xml" processing instruction holding
// kTvrxmlDeclaration comes first; then comes a root "score" element in the kTvrxmlNamespace10
// namespace. The declaration is a real first node, which saveFormOf detects so that the saver
// writes no second declaration.
int buildTvrxmlSkeleton(XmlDocument& doc, bool withDeclaration) {
    xmlDocPtr raw = doc.get();
    if (withDeclaration) {
        xmlNodePtr pi = xmlNewDocPI(raw, xc("xml"), xc(std::string(kTvrxmlDeclaration).c_str()));
        if (pi == nullptr) return kErrXmlDocument;
        // The document node is linked into like an element, so the declaration and the root end up
        // at the top level in that order.
        linkLast(reinterpret_cast<xmlNodePtr>(raw), pi);
    }
    xmlNodePtr root = xmlNewDocNode(raw, nullptr, xc("score"), nullptr);
    if (root == nullptr) return kErrXmlDocument;
    linkLast(reinterpret_cast<xmlNodePtr>(raw), root);
    // A null prefix makes this a default namespace declared on the root, and xmlSetNs puts the
    // root itself into it.
    xmlNsPtr ns = xmlNewNs(root, xc(std::string(kTvrxmlNamespace10).c_str()), nullptr);
    if (ns == nullptr) return kErrXmlDocument;
    xmlSetNs(root, ns);
    return kOk;
}

}  // namespace

bool isTvrxmlNamespace(std::string_view uri) {
    // Only the path is fixed; the host is whatever the writing system chose.
    for (std::string_view tail : {"/TvrXML/1.0", "/TvrXML/2.0"}) {
        if (uri.size() < tail.size()) continue;
        if (platform::toLowerAscii(uri.substr(uri.size() - tail.size())) ==
            platform::toLowerAscii(tail)) {
            return true;
        }
    }
    return false;
}

// --- XmlDocument ---------------------------------------------------------------------

XmlDocument::~XmlDocument() {
    freeAll();
}

// std::exchange leaves the moved-from object without a holder, so only one object ever frees it.
XmlDocument::XmlDocument(XmlDocument&& other) noexcept
    : doc_(std::move(other.doc_)), holder_(std::exchange(other.holder_, nullptr)) {}

XmlDocument& XmlDocument::operator=(XmlDocument&& other) noexcept {
    if (this != &other) {
        // The current holder and document are released in freeAll's order before other's are taken
        // over.
        freeAll();
        doc_ = std::move(other.doc_);
        holder_ = std::exchange(other.holder_, nullptr);
    }
    return *this;
}

xmlNodePtr XmlDocument::root() const {
    // Null for an empty object; otherwise libxml2's root element, which is itself null while the
    // document has no element.
    return doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr;
}

void XmlDocument::reset() {
    freeAll();
}

void XmlDocument::freeAll() {
    // The holder's names may live in the document's dictionary: free it first.
    if (holder_ != nullptr) {
        // xmlFreeNode frees the holder together with every node still held under it.
        xmlFreeNode(holder_);
        holder_ = nullptr;
    }
    doc_.reset();
}

// Keeps a node built without a parent alive and owned by this object by linking it under a private
// "detached" element that is never part of the tree. Null nodes, nodes of another document and
// nodes already linked somewhere are refused, because linkLast would overwrite their links.
bool XmlDocument::holdDetached(xmlNodePtr node) {
    if (!doc_ || node == nullptr || node->doc != doc_.get() || node->parent != nullptr) {
        return false;
    }
    if (holder_ == nullptr) {
        // Created on the first detached node. It belongs to doc_ but is never linked into it, so
        // saving and lookups do not see it.
        holder_ = xmlNewDocNode(doc_.get(), nullptr, xc("detached"), nullptr);
        if (holder_ == nullptr) return false;
    }
    linkLast(holder_, node);
    return true;
}

bool XmlDocument::isDetached(const xmlNode* node) const {
    // True only while the node sits directly under the holder. Once xmldomAppendChild moves the
    // node into the tree, its parent changes and this becomes false.
    return node != nullptr && holder_ != nullptr && node->parent == holder_;
}

// --- CAttrList -----------------------------------------------------------------------

bool CAttrList::append(std::string elementName, std::string attrName, std::string value,
                       std::string text) {
    // An allocation failure is reported as false instead of escaping. xmldomReadAttributes turns
    // that false into kErrOutOfMemory.
    try {
        rows_.push_back(
            Row{std::move(elementName), std::move(attrName), std::move(value), std::move(text)});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// An index out of range gives null, so every accessor below returns an empty view or false instead
// of reading past the rows. The views point into the stored strings and are valid only until the
// next append, which may move the rows.
const CAttrList::Row* CAttrList::row(int i) const {
    if (i < 0 || i >= count()) return nullptr;
    return &rows_[static_cast<std::size_t>(i)];
}

std::string_view CAttrList::elementName(int i) const {
    const Row* r = row(i);
    return r ? std::string_view(r->elementName) : std::string_view();
}
std::string_view CAttrList::attrName(int i) const {
    const Row* r = row(i);
    return r ? std::string_view(r->attrName) : std::string_view();
}
std::string_view CAttrList::value(int i) const {
    const Row* r = row(i);
    return r ? std::string_view(r->value) : std::string_view();
}
std::string_view CAttrList::text(int i) const {
    const Row* r = row(i);
    return r ? std::string_view(r->text) : std::string_view();
}

// These comparisons ignore case through platform::equalsNoCase, and a missing row is never equal
// to anything.
bool CAttrList::attrNameIs(int i, std::string_view name) const {
    const Row* r = row(i);
    return r && platform::equalsNoCase(r->attrName, name);
}
bool CAttrList::valueIs(int i, std::string_view text) const {
    const Row* r = row(i);
    return r && platform::equalsNoCase(r->value, text);
}
bool CAttrList::elementNameIs(int i, std::string_view name) const {
    const Row* r = row(i);
    return r && platform::equalsNoCase(r->elementName, name);
}
bool CAttrList::textIs(int i, std::string_view text) const {
    const Row* r = row(i);
    return r && platform::equalsNoCase(r->text, text);
}

// A missing row or a value that is not a number reads as 0, through the atoi- and atof-like
// parsers above.
int CAttrList::valueAsInt(int i) const {
    return parseIntLikeAtoi(value(i));
}
double CAttrList::valueAsFloat(int i) const {
    return parseFloatLikeAtof(value(i));
}
int CAttrList::textAsInt(int i) const {
    return parseIntLikeAtoi(text(i));
}
// The text's length in bytes, or 0 for a missing row.
int CAttrList::elementTextLength(int i) const {
    return static_cast<int>(text(i).size());
}

// --- names and texts -----------------------------------------------------------------

std::string xmldomNodeName(const xmlNode* node) {
    // Gives a DOM-style node name. Text, CDATA, comment, document and fragment nodes get fixed "#"
    // names. Elements and attributes get their name with the namespace prefix when there is one,
    // for example "xlink:href". Any other kind returns libxml2's name as it stands, and null gives
    // an empty string.
    if (node == nullptr) return {};
    switch (node->type) {
        case XML_TEXT_NODE:
            return "#text";
        case XML_CDATA_SECTION_NODE:
            return "#cdata-section";
        case XML_COMMENT_NODE:
            return "#comment";
        case XML_DOCUMENT_NODE:
        case XML_HTML_DOCUMENT_NODE:
            return "#document";
        case XML_DOCUMENT_FRAG_NODE:
            return "#document-fragment";
        default:
            break;
    }
    std::string name = node->name ? cc(node->name) : "";
    if ((node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) &&
        node->ns != nullptr && node->ns->prefix != nullptr) {
        name = std::string(cc(node->ns->prefix)) + ":" + name;
    }
    return name;
}

std::string xmldomNodeText(const xmlNode* node) {
    // Gives a DOM-style text content. Text, CDATA, comment and processing-instruction nodes return
    // their own content. Any other node returns the text and CDATA of all its descendants joined
    // in document order.
    if (node == nullptr) return {};
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE ||
        node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE) {
        return node->content ? cc(node->content) : "";
    }
    // Most elements a reader asks hold one text and nothing else.
    const xmlNode* only = node->children;
    // Fast path: a single text child with no siblings, such as an attribute value or a simple
    // element, is returned without the walk.
    if (only != nullptr && only->next == nullptr && only->children == nullptr &&
        (only->type == XML_TEXT_NODE || only->type == XML_CDATA_SECTION_NODE)) {
        return only->content != nullptr ? cc(only->content) : "";
    }
    // Depth-first over the subtree without recursion; entity references are
    // skipped so that a hostile document cannot make one text expand without end.
    std::string text;
    const xmlNode* cur = node->children;
    while (cur != nullptr) {
        if ((cur->type == XML_TEXT_NODE || cur->type == XML_CDATA_SECTION_NODE) &&
            cur->content != nullptr) {
            text += cc(cur->content);
        }
        // The walk descends only into elements. Text inside entity references or other node kinds
        // is never reached.
        if (cur->type == XML_ELEMENT_NODE && cur->children != nullptr) {
            cur = cur->children;
            continue;
        }
        // Climbs until it finds an ancestor with a following sibling. Reaching node ends the walk,
        // so node's own siblings are never visited.
        while (cur != nullptr && cur->next == nullptr) {
            cur = cur->parent;
            if (cur == node) return text;
        }
        if (cur != nullptr) cur = cur->next;
    }
    return text;
}

namespace {

// Whether an attribute's qualified name ("prefix:name") is name, without
// putting it together.
bool attributeNamed(const xmlAttr* attr, std::string_view name) {
    const std::string_view local = attr->name != nullptr ? cc(attr->name) : "";
    if (attr->ns == nullptr || attr->ns->prefix == nullptr) return local == name;
    const std::string_view prefix = cc(attr->ns->prefix);
    // Example: prefix "xlink" and local "href" match only "xlink:href". The length is 10 = 5 + 1 +
    // 4, the prefix starts the name, a colon follows it, and the local name ends it.
    return name.size() == prefix.size() + 1 + local.size() && name.starts_with(prefix) && name[prefix.size()] == ':' &&
           name.ends_with(local);
}

}  // namespace

// Returns the first attribute whose qualified name matches, read through xmldomNodeText over its
// text children. A non-element or a missing attribute gives nullopt, so an empty value can be told
// apart from none. libxml2 keeps namespace declarations in nsDef, not in properties, so "xmlns" is
// never found here.
std::optional<std::string> xmldomAttribute(const xmlNode* element, std::string_view name) {
    if (element == nullptr || element->type != XML_ELEMENT_NODE) return std::nullopt;
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        if (attributeNamed(attr, name)) return xmldomNodeText(reinterpret_cast<const xmlNode*>(attr));
    }
    return std::nullopt;
}

// --- documents -----------------------------------------------------------------------

int xmldomCreateFile(const std::filesystem::path& /*path*/, XmlDocument& doc, xmlNodePtr& root,
                     int type) {
    // path is not used; the document is only built in memory. kXmlDocStartTemplate loads the
    // template. Any other type builds the TvrXML skeleton, with a declaration node only for
    // kXmlDocNewTvrxml. If the new document cannot be allocated the result is kErrDom; any later
    // failure empties doc and gives kErrXmlDocument, with root left null.
    initLibxml();
    doc.reset();
    root = nullptr;
    int rc = kOk;
    if (type == kXmlDocStartTemplate) {
        rc = loadStartTemplate(doc);
    } else {
        xmlDocPtr raw = xmlNewDoc(xc("1.0"));
        if (raw == nullptr) return kErrDom;
        doc = XmlDocument(XmlDocPtr(raw));
        rc = buildTvrxmlSkeleton(doc, type == kXmlDocNewTvrxml);
    }
    if (rc != kOk) {
        doc.reset();
        return kErrXmlDocument;
    }
    root = doc.root();
    return kOk;
}

int xmldomParseMemory(std::string_view bytes, XmlDocument& doc) {
    // xmlReadMemory takes an int length, hence the size check. The read options drop blank text
    // between elements, and on failure doc stays empty.
    initLibxml();
    doc.reset();
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return kErrXmlDocument;
    }
    xmlDocPtr parsed =
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, kReadOptions);
    if (parsed == nullptr) return kErrXmlDocument;
    doc = XmlDocument(XmlDocPtr(parsed));
    return kOk;
}

int xmldomLoadFile(const std::filesystem::path& path, XmlDocument& doc, std::size_t maxBytes) {
    initLibxml();
    doc.reset();
    std::ifstream in(path, std::ios::binary);
    if (!in) return kErrXmlDocument;
    // The parser reads the file in chunks: the document is never held twice,
    // once as text and once as a tree. Past the cap the read fails.
    struct Source {
        std::ifstream* in;
        std::size_t left;
        bool failed = false;
    } source{&in, maxBytes};
    // xmlReadIO calls this for each block. It returns the bytes read, 0 at end of file, or -1 to
    // stop the parser. A file of exactly maxBytes passes, while one more byte fails. After a short
    // read at end of file the stream is failed but not bad, so the next call reads 0 bytes and
    // ends the input normally.
    const auto read = [](void* context, char* buffer, int length) -> int {
        auto* src = static_cast<Source*>(context);
        if (length <= 0) return 0;
        src->in->read(buffer, length);
        const auto got = static_cast<std::size_t>(src->in->gcount());
        if (src->in->bad() || got > src->left) {
            src->failed = true;
            return -1;
        }
        src->left -= got;
        return static_cast<int>(got);
    };
    xmlDocPtr parsed = xmlReadIO(read, nullptr, &source, nullptr, nullptr, kReadOptions);
    // failed is tested as well as the result, so a refused read is an error whatever the parser
    // hands back.
    if (parsed == nullptr || source.failed) {
        if (parsed != nullptr) xmlFreeDoc(parsed);
        return kErrXmlDocument;
    }
    doc = XmlDocument(XmlDocPtr(parsed));
    return kOk;
}

namespace {

// How a document is saved: the encoding its own declaration names, and
// whether that declaration is its first node (libxml2 then writes none).
struct SaveForm {
    const char* encoding = nullptr;
    int options = 0;
};

// Callers make sure doc holds a document, because its children are read unguarded. The declaration
// is recognised only as the document's first child. Only a declaration naming ISO-8859-1, in any
// case, sets the encoding; any other declaration, or none, leaves it null. XML_SAVE_NO_DECL stops
// the saver from writing a declaration ahead of the document's own.
SaveForm saveFormOf(const XmlDocument& doc) {
    const xmlNode* first = doc.get()->children;
    const bool ownDeclaration = first != nullptr && first->type == XML_PI_NODE &&
                                first->name != nullptr &&
                                std::string_view(cc(first->name)) == "xml";
    SaveForm form;
    if (ownDeclaration && first->content != nullptr &&
        platform::toLowerAscii(cc(first->content)).find("iso-8859-1") != std::string::npos) {
        form.encoding = "ISO-8859-1";
    }
    form.options = ownDeclaration ? XML_SAVE_NO_DECL : 0;
    return form;
}

// Saver output collected into a caller's string. failed keeps a callback error visible after
// xmlSaveClose has returned.
struct SaveSink {
    std::string* text = nullptr;
    bool failed = false;
};

// Write callback for xmlSaveToIO; returning -1 makes the save fail. Output that arrives while no
// string is set is refused and flagged. bad_alloc is caught because a C++ exception must not pass
// through libxml2's C code.
int appendToSink(void* context, const char* bytes, int length) {
    auto* target = static_cast<SaveSink*>(context);
    if (target->text == nullptr) {
        target->failed = true;
        return -1;
    }
    try {
        target->text->append(bytes, static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        target->failed = true;
        return -1;
    }
    return length;
}

// The saver's output on its way into a file, in blocks of a useful size (the
// saver hands over a few kilobytes at a time).
struct FileSink {
    platform::AtomicFileWriter* file = nullptr;
    std::string block;
    bool failed = false;

    // Writes the gathered block and empties it. A write failure stays set, so every later call
    // also returns false.
    bool flush() {
        if (!block.empty() && !file->write(block)) failed = true;
        block.clear();
        return !failed;
    }
};

// 1 << 18 bytes is 256 KiB.
constexpr std::size_t kFileBlockBytes = 1u << 18;

// Once a write has failed, every later chunk is refused so that the saver stops. A block is
// written only when it reaches 256 KiB; the rest waits for the final flush in xmldomSaveToFile.
int appendToFile(void* context, const char* bytes, int length) {
    auto* sink = static_cast<FileSink*>(context);
    if (sink->failed) return -1;
    sink->block.append(bytes, static_cast<std::size_t>(length));
    if (sink->block.size() >= kFileBlockBytes && !sink->flush()) return -1;
    return length;
}

}  // namespace

XmlCharset xmldomCharset(const XmlDocument& doc) {
    // Latin1 only for a document whose own declaration names ISO-8859-1. An empty object or any
    // other document gives Ascii.
    return doc && saveFormOf(doc).encoding != nullptr ? XmlCharset::Latin1 : XmlCharset::Ascii;
}

int xmldomSaveToString(const XmlDocument& doc, std::string& out) {
    out.clear();
    if (!doc) return kErrXmlElement;
    const SaveForm form = saveFormOf(doc);
    // The saver writes straight into `out`, which grows geometrically; a
    // libxml2 buffer may grow by exact steps and would be copied once more.
    SaveSink sink{&out};
    // On any failure (creating the context, saving, closing or appending) out is left empty and
    // kErrXmlElement is returned. The close also runs after a failed save, so the context is
    // always freed; its result counts because closing hands over the last buffered bytes.
    xmlSaveCtxtPtr ctx = xmlSaveToIO(appendToSink, nullptr, &sink, form.encoding, form.options);
    if (ctx == nullptr) return kErrXmlElement;
    const long written = xmlSaveDoc(ctx, doc.get());
    const int closed = xmlSaveClose(ctx);
    if (written < 0 || closed < 0 || sink.failed) {
        out.clear();
        return kErrXmlElement;
    }
    return kOk;
}

// The file is committed only after the save, the close and the last block's flush have all
// succeeded; any failure skips commit. The block is reserved up front with room beyond 256 KiB for
// the chunk that crosses the limit, so appending does not normally reallocate.
int xmldomSaveToFile(const XmlDocument& doc, const std::filesystem::path& target) {
    if (!doc) return kErrWrite;
    platform::AtomicFileWriter file(target);
    if (!file.open()) return kErrWrite;
    FileSink sink{&file, {}, false};
    try {
        sink.block.reserve(kFileBlockBytes + 4096);
    } catch (const std::bad_alloc&) {
        return kErrWrite;
    }
    const SaveForm form = saveFormOf(doc);
    xmlSaveCtxtPtr ctx = xmlSaveToIO(appendToFile, nullptr, &sink, form.encoding, form.options);
    if (ctx == nullptr) return kErrWrite;
    const long written = xmlSaveDoc(ctx, doc.get());
    const int closed = xmlSaveClose(ctx);
    // Closing can still pass bytes to appendToFile, so the last flush has to come after it and the
    // commit last.
    if (written < 0 || closed < 0 || !sink.flush() || !file.commit()) return kErrWrite;
    return kOk;
}

// One save context is made per document and reused for every node. The callback writes wherever
// sink_.text points at that moment: save sets it, and flushInto clears it. An empty document
// leaves ctx_ null, so every save then fails. encoding_ points at the string literal chosen in
// saveFormOf, which lives for the whole program.
XmlNodeSaver::XmlNodeSaver(const XmlDocument& doc) {
    if (!doc) return;
    const SaveForm form = saveFormOf(doc);
    encoding_ = form.encoding;
    // The sink's text is set per call; the context only ever writes into it.
    ctx_ = xmlSaveToIO(
        [](void* context, const char* bytes, int length) {
            // A lambda with no captures converts to the C function pointer that xmlSaveToIO takes.
            // It relays to appendToSink through a temporary SaveSink and keeps any failure in
            // sink_ until flushInto reads it.
            auto* sink = static_cast<Sink*>(context);
            SaveSink target{sink->text, false};
            const int rc = appendToSink(&target, bytes, length);
            sink->failed = sink->failed || target.failed;
            return rc;
        },
        nullptr, &sink_, form.encoding, form.options);
}

XmlNodeSaver::~XmlNodeSaver() {
    if (ctx_ == nullptr) return;
    // Every call flushed its text already; whatever closing writes goes nowhere.
    std::string rest;
    // Points the sink at a local string so that the bytes written on closing land somewhere
    // instead of being refused.
    sink_.text = &rest;
    xmlSaveClose(ctx_);
}

// Pushes whatever the context still buffers into out and reports any write failure since the last
// flush. It then clears both the target and the failure flag, so the next call starts fresh.
bool XmlNodeSaver::flushInto(std::string& out) {
    sink_.text = &out;
    const bool flushed = xmlSaveFlush(ctx_) >= 0;
    sink_.text = nullptr;
    const bool ok = flushed && !sink_.failed;
    sink_.failed = false;
    return ok;
}

bool XmlNodeSaver::save(const xmlNode* node, std::string& out) {
    if (ctx_ == nullptr || node == nullptr) return false;
    // Written through the context's own buffer; flushed into out at once, so
    // nothing of one call is left over for the next.
    // A whole-document save names its encoding in the document while it
    // writes, and attribute values escape by it (characters the encoding
    // lacks become decimal references then, hexadecimal ones otherwise).
    xmlDocPtr doc = node->doc;
    // The document's own encoding pointer is kept and put back right after xmlSaveTree, whether or
    // not the save succeeded. The document therefore never keeps the borrowed literal.
    const xmlChar* encoding = doc != nullptr ? doc->encoding : nullptr;
    if (doc != nullptr && encoding_ != nullptr) doc->encoding = xc(encoding_);
    sink_.text = &out;
    const bool saved = xmlSaveTree(ctx_, const_cast<xmlNodePtr>(node)) >= 0;
    if (doc != nullptr) doc->encoding = encoding;
    // flushInto runs even after a failed save, so the buffer is emptied and the flag reset before
    // the next call.
    return flushInto(out) && saved;
}

bool XmlNodeSaver::saveStartTag(xmlNode* element, std::string& out) {
    if (element == nullptr || element->type != XML_ELEMENT_NODE) return false;
    // Without its children the element is written as an empty one, "<name .../>":
    // its start tag is that text with ">" for "/>".
    xmlNodePtr children = element->children;
    xmlNodePtr last = element->last;
    // Clearing these two pointers hides the children; their own parent links are left alone. Both
    // pointers are restored below, so the tree is unchanged after the call.
    element->children = nullptr;
    element->last = nullptr;
    const std::size_t before = out.size();
    const bool saved = save(element, out);
    element->children = children;
    element->last = last;
    // Example: "<note type="x"/>" becomes "<note type="x">". Output that does not end in "/>"
    // counts as a failure.
    if (!saved || out.size() < before + 2 || out.compare(out.size() - 2, 2, "/>") != 0) return false;
    out.erase(out.size() - 2);
    out += '>';
    return true;
}

bool XmlNodeSaver::saveEndTag(const xmlNode* element, std::string& out) {
    // Built by hand because an end tag has nothing to escape. Element "score" with no prefix gives
    // "</score>", and a prefixed one gives "</p:name>".
    if (element == nullptr || element->type != XML_ELEMENT_NODE || element->name == nullptr) return false;
    try {
        out += "</";
        if (element->ns != nullptr && element->ns->prefix != nullptr) {
            out += cc(element->ns->prefix);
            out += ':';
        }
        out += cc(element->name);
        out += '>';
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// --- lookups -------------------------------------------------------------------------

int xmldomGetChild(const xmlNode* node, std::string_view name, xmlNodePtr* child) {
    return xmldomGetChildN(node, name, 0, child);
}

// Finds the index-th (0-based) direct child with the given qualified name, counting only matching
// children. child is cleared first, so it is null after every failure. A null node gives kErrDom;
// a negative index or too few matches gives kXmlNotFound.
int xmldomGetChildN(const xmlNode* node, std::string_view name, int index, xmlNodePtr* child) {
    if (child != nullptr) *child = nullptr;
    if (node == nullptr) return kErrDom;
    if (index < 0) return kXmlNotFound;
    for (xmlNodePtr cur = node->children; cur != nullptr; cur = cur->next) {
        // index counts down only on matches, so index 2 returns the third matching child.
        if (nameEquals(cur, name) && index-- == 0) {
            if (child != nullptr) *child = cur;
            return kOk;
        }
    }
    return kXmlNotFound;
}

// Steps n siblings forward, counting nodes of every kind, indentation text included. n = 0 returns
// node itself; running off the end gives kXmlNotFound.
int xmldomGetNextSibling(const xmlNode* node, int n, xmlNodePtr* out) {
    if (out != nullptr) *out = nullptr;
    if (node == nullptr || n < 0) return kErrDom;
    const xmlNode* cur = node;
    for (int i = 0; i < n && cur != nullptr; ++i) cur = cur->next;
    if (cur == nullptr) return kXmlNotFound;
    if (out != nullptr) *out = const_cast<xmlNodePtr>(cur);
    return kOk;
}

// Counts direct children with the given qualified name; count is 0 after a null node.
int xmldomCountChildren(const xmlNode* node, std::string_view name, int* count) {
    if (count != nullptr) *count = 0;
    if (node == nullptr) return kErrDom;
    int n = 0;
    for (const xmlNode* cur = node->children; cur != nullptr; cur = cur->next) {
        if (nameEquals(cur, name)) ++n;
    }
    if (count != nullptr) *count = n;
    return kOk;
}

// --- attributes ----------------------------------------------------------------------

int xmldomReadAttributes(const xmlNode* node, CAttrList& list, XmlText textRead) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE) return kErrDom;
    try {
        const std::string element = xmldomNodeName(node);
        const std::string text = textRead == XmlText::Read ? xmldomNodeText(node) : std::string();
        // The text column holds the element's text when it was read and is not empty; otherwise it
        // repeats the row's own value.
        const auto textOr = [&text](const std::string& value) {
            return text.empty() ? value : text;
        };
        bool any = false;
        for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) {
            // Declarations appear as attributes named "xmlns" or "xmlns:p", as in a DOM, with the
            // URI as their value.
            std::string name = ns->prefix ? "xmlns:" + std::string(cc(ns->prefix)) : "xmlns";
            std::string uri = ns->href ? cc(ns->href) : "";
            if (!list.append(element, std::move(name), uri, textOr(uri))) return kErrOutOfMemory;
            any = true;
        }
        for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
            const auto* attrNode = reinterpret_cast<const xmlNode*>(attr);
            std::string value = xmldomNodeText(attrNode);
            if (!list.append(element, xmldomNodeName(attrNode), value, textOr(value))) {
                return kErrOutOfMemory;
            }
            any = true;
        }
        // In this row the text column is the element's text, even when that text is empty.
        if (!any && !list.append(element, std::string(CAttrList::kNoAttribute), element, text)) {
            return kErrOutOfMemory;
        }
    } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
    }
    return kOk;
}

int xmldomGetAttributes(const xmlNode* node, CAttrList& list) {
    // Calls xmldomReadAttributes with its default text mode.
    return xmldomReadAttributes(node, list);
}

// Appends the rows of every element child in order and stops at the first failure; rows already
// added remain.
int xmldomGetChildAttributes(const xmlNode* node, CAttrList& list) {
    if (node == nullptr) return kErrDom;
    for (const xmlNode* cur = node->children; cur != nullptr; cur = cur->next) {
        if (cur->type != XML_ELEMENT_NODE) continue;
        const int rc = xmldomReadAttributes(cur, list);
        if (rc != kOk) return rc;
    }
    return kOk;
}

// --- building ------------------------------------------------------------------------

int xmldomRemoveTextBefore(xmlNodePtr node, xmlNodePtr parent) {
    // The text node just before node is where indentBefore in xmldomAppendChild puts an indent.
    // Any other previous node gives kXmlNotFound.
    if (node == nullptr || parent == nullptr || node->parent != parent) return kErrDom;
    xmlNodePtr prev = node->prev;
    if (prev == nullptr || prev->type != XML_TEXT_NODE) return kXmlNotFound;
    return xmldomRemoveChild(prev);
}

// Removes the trailing text node, such as the indent that indentInside adds after a child's
// content.
int xmldomRemoveLastText(xmlNodePtr node) {
    if (node == nullptr) return kErrDom;
    xmlNodePtr last = node->last;
    if (last == nullptr || last->type != XML_TEXT_NODE) return kXmlNotFound;
    return xmldomRemoveChild(last);
}

// Nodes held detached have the holder as parent, so they can be removed here too. Handing the
// unlinked node to an XmlNodePtr that goes out of scope at once is what frees it along with its
// subtree. Any pointer the caller still holds to it is then stale.
int xmldomRemoveChild(xmlNodePtr child) {
    if (child == nullptr || child->parent == nullptr) return kErrDom;
    xmlUnlinkNode(child);
    XmlNodePtr gone(child);
    return kOk;
}

// Appends a newline and depth tabs as a shared text node. A negative depth counts as 0, and the
// tabs are capped at kMaxIndentChars - 1 so that the newline and tabs fit in kMaxIndentChars.
// Example: depth 3 gives "\n\t\t\t", four characters, short enough to be shared through the
// dictionary.
int xmldomAppendIndent(XmlDocument& doc, xmlNodePtr node, int depth) {
    if (!doc || node == nullptr || node->doc != doc.get()) return kErrXmlElement;
    const std::size_t tabs =
        std::min<std::size_t>(depth > 0 ? static_cast<std::size_t>(depth) : 0, kMaxIndentChars - 1);
    const std::string indent = "\n" + std::string(tabs, '\t');
    xmlNodePtr text = newSharedText(doc.get(), indent);
    if (text == nullptr) return kErrXmlElement;
    linkLast(node, text);
    return kOk;
}

// Moves child to the end of parent's children from wherever it is, including the detached holder.
// It refuses nodes of another document, a move below the node itself, and a second root element.
// indentBefore appends an indent to parent first, so the indent becomes the child's previous
// sibling; indentInside adds one inside child after it is linked. At document level no indent goes
// before.
int xmldomAppendChild(XmlDocument& doc, xmlNodePtr parent, xmlNodePtr child, int depth,
                      bool indentInside, bool indentBefore) {
    if (!doc || parent == nullptr || child == nullptr || child->doc != doc.get() ||
        child == parent) {
        return kErrXmlElement;
    }
    // A node cannot go below itself.
    for (const xmlNode* up = parent; up != nullptr; up = up->parent) {
        if (up == child) return kErrXmlElement;
    }
    const bool toDocument = parent == reinterpret_cast<xmlNodePtr>(doc.get());
    if (toDocument && child->type == XML_ELEMENT_NODE && doc.root() != nullptr) {
        return kErrXmlElement;
    }
    if (indentBefore && !toDocument && xmldomAppendIndent(doc, parent, depth) != kOk) {
        return kErrXmlElement;
    }
    // linkLast does not detach, so the node is unlinked from its old parent here to keep that
    // parent's list intact.
    if (child->parent != nullptr) xmlUnlinkNode(child);
    linkLast(parent, child);
    if (indentInside && xmldomAppendIndent(doc, child, depth) != kOk) return kErrXmlElement;
    return kOk;
}

// Collects attributes in call order and returns *this so calls can chain. Names are checked and
// values escaped only in xmldomAppendElement.
XmlElementArgs& XmlElementArgs::attr(std::string_view name, std::string value) {
    attrs_.push_back(XmlAttr{std::string(name), std::move(value)});
    return *this;
}

// Builds one element with its attributes and optional text. With out_ set, the element is handed
// back detached, kept alive by the document's holder until it is appended, and parent_ and indent_
// are not used. Otherwise the element is appended under parent_. Values and text pass through
// xmlSafeText; one empty attribute name fails the whole call.
int xmldomAppendElement(const XmlElementArgs& args) {
    if (args.doc_ == nullptr || !*args.doc_ || args.name_.empty()) return kErrXmlElement;
    XmlDocument& doc = *args.doc_;
    if (args.out_ == nullptr) {
        if (args.parent_ == nullptr) return kErrXmlElement;
        // The indent goes into parent before the element, so it becomes the element's previous
        // sibling.
        if (args.indent_ && xmldomAppendIndent(doc, args.parent_, args.depth_) != kOk) {
            return kErrXmlElement;
        }
    }
    // element owns the new node until something else does, so each early return below frees it.
    XmlNodePtr element(xmlNewDocNode(doc.get(), nullptr, xc(args.name_.c_str()), nullptr));
    if (!element) return kErrXmlElement;
    for (const XmlAttr& attr : args.attrs_) {
        if (attr.name.empty() || xmlSetProp(element.get(), xc(attr.name.c_str()),
                                            xc(xmlSafeText(attr.value).c_str())) == nullptr) {
            return kErrXmlElement;
        }
    }
    // An empty text adds no node, so the element is saved as "<name/>".
    if (args.text_ && !args.text_->empty()) {
        xmlNodePtr text = newSharedText(doc.get(), xmlSafeText(*args.text_));
        if (text == nullptr) return kErrXmlElement;
        linkLast(element.get(), text);
    }
    if (args.out_ != nullptr) {
        // The holder takes the node before release, so at no point is it left without an owner.
        if (!doc.holdDetached(element.get())) return kErrXmlElement;
        *args.out_ = element.release();
        return kOk;
    }
    // Both indent flags are false because any indent before the element was already added above.
    if (xmldomAppendChild(doc, args.parent_, element.get(), args.depth_, false, false) != kOk) {
        return kErrXmlElement;
    }
    // Released only after linking has succeeded, since from then on the tree owns the node.
    element.release();
    return kOk;
}

// Sets both fields and returns the same pointer so the call can be used inline. A null pair is
// returned untouched.
ScPair* scInitPair(ScPair* pair, int a, int b) {
    if (pair != nullptr) {
        pair->a = a;
        pair->b = b;
    }
    return pair;
}

}  // namespace scorecore
