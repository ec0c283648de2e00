/*
 * Exercises the scorecore XML layer over libxml2 trees: creating TvrXML and template documents,
 * saving to a string or a file, parsing with its limits, recognising the TvrXML namespace, reading
 * attribute rows into CAttrList, finding children, and building trees with indentation text nodes
 * and detached elements. Most tests build or parse an XmlDocument, save it through serialise and
 * parse the text again, so each write is checked by a read. An XmlDocument owns its tree and also
 * keeps the elements created without a parent until they are attached, and frees both together.
 * Several tests change the process's working folder or look at a temporary folder's contents, so
 * they depend on the order of their own steps.
 */
#include "scorecore/xml_dom.h"

#include "platform/files.h"
#include "platform_testing/temp_folder.h"
#include "scorecore/result_codes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace scorecore;
using scorecore::testing::entityBomb;

namespace {

// A failed save is only recorded through EXPECT; the test goes on with whatever out holds, so
// later comparisons fail as well rather than stopping the test.
std::string serialise(const XmlDocument& doc) {
    std::string out;
    EXPECT_EQ(xmldomSaveToString(doc, out), kOk);
    return out;
}

// Streams the input into the failure message, and returns the document even when parsing fails, so
// callers must still check root() before using it.
XmlDocument parse(std::string_view xml) {
    XmlDocument doc;
    EXPECT_EQ(xmldomParseMemory(xml, doc), kOk) << xml;
    return doc;
}

// The empty path plus kXmlDocNewTvrxml asks for a fresh TvrXML document; the new root comes back
// through the reference.
XmlDocument newTvrxml(xmlNodePtr& root) {
    XmlDocument doc;
    EXPECT_EQ(xmldomCreateFile({}, doc, root, kXmlDocNewTvrxml), kOk);
    return doc;
}

// Answers "" for a null node, a node without a namespace or a namespace without an href, so a
// comparison with kTvrxmlNamespace10 fails without dereferencing null.
std::string nsOf(const xmlNode* node) {
    return node && node->ns && node->ns->href ? reinterpret_cast<const char*>(node->ns->href) : "";
}

// The exact declaration, with single quotes and the Latin-1 encoding, that a new TvrXML document
// is saved with; several tests compare whole outputs against it.
const std::string kDeclaration = "<?xml version='1.0' encoding='ISO-8859-1' standalone='yes'?>";

}  // namespace

TEST(XmlDomCreateTest, NewTvrxmlDocumentHasTheDeclarationAndTheScoreRoot) {
    xmlNodePtr root = nullptr;
    XmlDocument doc = newTvrxml(root);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root, doc.root());
    EXPECT_EQ(xmldomNodeName(root), "score");
    EXPECT_EQ(nsOf(root), kTvrxmlNamespace10);

    const std::string text = serialise(doc);
    EXPECT_EQ(text, kDeclaration + "\n<score xmlns=\"http://www.tavrena.com/TvrXML/1.0\"/>\n");

    // What we write reads back as a TvrXML root in the 1.0 namespace.
    XmlDocument again = parse(text);
    ASSERT_NE(again.root(), nullptr);
    EXPECT_EQ(xmldomNodeName(again.root()), "score");
    EXPECT_EQ(nsOf(again.root()), kTvrxmlNamespace10);
}

// Type 0 gives the same namespaced root but without that declaration line; only the absence of
// kDeclaration is checked, not of every declaration.
TEST(XmlDomCreateTest, OtherTypesCreateTheRootWithoutTheDeclarationPi) {
    XmlDocument doc;
    xmlNodePtr root = nullptr;
    ASSERT_EQ(xmldomCreateFile({}, doc, root, 0), kOk);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(nsOf(root), kTvrxmlNamespace10);
    const std::string text = serialise(doc);
    EXPECT_EQ(text.find(kDeclaration), std::string::npos);
    EXPECT_NE(text.find("<score xmlns=\"http://www.tavrena.com/TvrXML/1.0\"/>"), std::string::npos);
}

// The built-in template can only be seen when the program folder's data folder has no start.xml;
// the working folder is then moved to a temporary folder so start.xml is looked up there.
TEST(XmlDomCreateTest, StartTemplateLoadsFromTheCurrentFolderAndKeepsWhiteSpace) {
    if (std::filesystem::exists(platform::programFolder() / "data" / "start.xml")) {
        GTEST_SKIP() << "the program folder has its own start.xml";
    }
    platform::testing::TempFolder folder;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());

    XmlDocument doc;
    xmlNodePtr root = nullptr;
    // Without a file the built-in template serves, an empty score.
    ASSERT_EQ(xmldomCreateFile({}, doc, root, kXmlDocStartTemplate), kOk);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(xmldomNodeName(root), "score-partwise");
    EXPECT_EQ(root->children, nullptr);

    // The second call reuses doc and root; with this file now present in the working folder, it is
    // loaded instead of the built-in template.
    std::ofstream("start.xml")
        << "<?xml version=\"1.0\"?>\n<score-partwise>\n  <part-list/>\n</score-partwise>\n";
    const int rc = xmldomCreateFile({}, doc, root, kXmlDocStartTemplate);
    // The old working folder is restored before the following ASSERTs, so a failure after this
    // point returns with it already in place.
    std::filesystem::current_path(previous);
    ASSERT_EQ(rc, kOk);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(xmldomNodeName(root), "score-partwise");
    // Templates are built upon, so their white space stays.
    ASSERT_NE(root->children, nullptr);
    // The first child is the "\n  " text in front of part-list; had blank text been dropped, as
    // parsing does in ReadingDropsBlankText, it would be the part-list element.
    EXPECT_EQ(root->children->type, XML_TEXT_NODE);
}

// The euro sign (U+20AC) has no Latin-1 byte and is written as &#8364;, while u-umlaut becomes the
// single byte 0xFC; < & > are escaped in text and the quote as &quot; in the attribute, and
// reading back gives the original UTF-8.
TEST(XmlDomSaveTest, TextIsWrittenAsLatin1WithReferencesForOtherCharacters) {
    xmlNodePtr root = nullptr;
    XmlDocument doc = newTvrxml(root);
    ASSERT_EQ(xmldomAppendElement(XmlElementArgs(doc, root, "author")
                                      .attr("sign", "\xE2\x82\xAC<&>\"")
                                      .text("M\xC3\xBCller \xE2\x82\xAC <&>")),
              kOk);
    const std::string text = serialise(doc);
    EXPECT_NE(
        text.find(
            "<author sign=\"&#8364;&lt;&amp;&gt;&quot;\">M\xFCller &#8364; &lt;&amp;&gt;</author>"),
        std::string::npos)
        << text;

    XmlDocument again = parse(text);
    xmlNodePtr author = nullptr;
    ASSERT_EQ(xmldomGetChild(again.root(), "author", &author), kOk);
    EXPECT_EQ(xmldomNodeText(author), "M\xC3\xBCller \xE2\x82\xAC <&>");
    EXPECT_EQ(xmldomAttribute(author, "sign"), "\xE2\x82\xAC<&>\"");
}

// Saving into a file writes what saving into a string gives, in UTF-8 and in
// Latin-1; a failed save leaves nothing behind and an older file as it was.
TEST(XmlDomSaveTest, SavingToAFileWritesTheSameBytes) {
    platform::testing::TempFolder folder;
    xmlNodePtr root = nullptr;
    XmlDocument latin1 = newTvrxml(root);
    ASSERT_EQ(xmldomAppendElement(XmlElementArgs(latin1, root, "author").text("M\xC3\xBCller \xE2\x82\xAC")), kOk);
    XmlDocument utf8 = parse("<score-partwise><work-title>M\xC3\xBCller \xE2\x82\xAC &lt;</work-title></score-partwise>");
    // Both documents are saved to the same out.xml in turn, each overwriting the last, and the
    // bytes must equal serialise() of that document.
    for (const XmlDocument* doc : {&latin1, &utf8}) {
        const auto target = folder.path() / "out.xml";
        ASSERT_EQ(xmldomSaveToFile(*doc, target), kOk);
        std::ifstream in(target, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(written, serialise(*doc));
    }
    const auto older = folder.path() / "older.xml";
    std::ofstream(older) << "an older score";
    // An empty XmlDocument cannot be saved; the call answers kErrWrite and older.xml keeps its
    // text.
    EXPECT_EQ(xmldomSaveToFile(XmlDocument(), older), kErrWrite);
    std::ifstream in(older);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "an older score");
    // A target whose parent folder is missing fails, and the folder is not created.
    EXPECT_EQ(xmldomSaveToFile(utf8, folder.path() / "missing" / "out.xml"), kErrWrite);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
    // Exactly out.xml and older.xml remain, so none of the three saves left a temporary file
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()),
              2);
}

TEST(XmlDomSaveTest, TextsThatXmlCannotHoldStillGiveAWellFormedDocument) {
    xmlNodePtr root = nullptr;
    XmlDocument doc = newTvrxml(root);
    // A control character, a broken UTF-8 byte and an embedded NUL.
    const std::string bad(
        "a\x01"
        "b\xFF"
        "c\0d",
        7);
    ASSERT_EQ(xmldomAppendElement(XmlElementArgs(doc, root, "comment").attr("v", bad).text(bad)),
              kOk);
    XmlDocument again = parse(serialise(doc));
    xmlNodePtr comment = nullptr;
    ASSERT_EQ(xmldomGetChild(again.root(), "comment", &comment), kOk);
    // Each of the three bytes 0x01, 0xFF and NUL reads back as U+FFFD (EF BF BD) between the
    // surrounding letters; the attribute v is written but not read back.
    EXPECT_EQ(xmldomNodeText(comment),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c\xEF\xBF\xBD"
              "d");
}

TEST(XmlDomParseTest, ReadingDropsBlankTextAndNeverExpandsEntities) {
    // The "\n  " texts between children are dropped on reading, so only b and c remain: a count of
    // 2.
    XmlDocument doc = parse("<a>\n  <b/>\n  <c>x</c>\n</a>");
    int count = 0;
    for (xmlNodePtr n = doc.root()->children; n; n = n->next) ++count;
    EXPECT_EQ(count, 2);

    XmlDocument bomb;
    // The document from test_support's entityBomb is refused with kErrXmlDocument, and the target
    // stays empty.
    EXPECT_EQ(xmldomParseMemory(entityBomb(), bomb), kErrXmlDocument);
    EXPECT_FALSE(bomb);

    // An external entity is neither loaded nor substituted.
    platform::testing::TempFolder folder;
    const auto secret = folder.path() / "secret.txt";
    std::ofstream(secret) << "SECRET";
    XmlDocument ext;
    const std::string xml =
        "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret.string() + "\">]><a>&x;</a>";
    // The parse may succeed or fail; only when it succeeds must the text lack the file's content.
    if (xmldomParseMemory(xml, ext) == kOk) {
        EXPECT_EQ(xmldomNodeText(ext.root()).find("SECRET"), std::string::npos);
    }

    XmlDocument broken;
    // Mismatched tags and empty input both fail the same way.
    EXPECT_EQ(xmldomParseMemory("<a><b></a>", broken), kErrXmlDocument);
    EXPECT_EQ(xmldomParseMemory("", broken), kErrXmlDocument);
}

TEST(XmlDomParseTest, LoadFileRefusesMissingAndOversizedFiles) {
    platform::testing::TempFolder folder;
    const auto file = folder.path() / "a.xml";
    std::ofstream(file) << "<a><b/></a>";
    XmlDocument doc;
    EXPECT_EQ(xmldomLoadFile(file, doc), kOk);
    // The third argument is a byte limit: the 11-byte file "<a><b/></a>" is over 5 and is refused.
    EXPECT_EQ(xmldomLoadFile(file, doc, 5), kErrXmlDocument);
    EXPECT_EQ(xmldomLoadFile(folder.path() / "none.xml", doc), kErrXmlDocument);
    // The first load filled doc, yet after the failed loads it tests false.
    EXPECT_FALSE(doc);
}

// The cases show that the URI must end in "/TvrXML/1.0" or "/TvrXML/2.0" after some leading path,
// whatever the host, compared without case; a bare "TvrXML/1.0", a trailing slash, another version
// or another last folder are refused.
TEST(XmlDomNamespaceTest, TvrxmlNamespaceIsRecognisedByItsPathOnly) {
    const struct {
        const char* uri;
        bool expected;
    } cases[] = {
        {"http://www.tavrena.com/TvrXML/1.0", true},
        {"http://www.tavrena.com/TvrXML/2.0", true},
        {"http://another.example/some/where/TvrXML/2.0", true},
        {"HTTP://WWW.EXAMPLE.ORG/TVRXML/1.0", true},
        {"http://www.tavrena.com/TvrXML/3.0", false},
        {"http://www.tavrena.com/TvrXML/1.0/", false},
        {"http://www.tavrena.com/NotTvrXML/1.0", false},
        {"TvrXML/1.0", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isTvrxmlNamespace(c.uri), c.expected) << c.uri;
}

// Each row holds element, attribute, value and text. An element without attributes gives one row
// with attr "nicht belegt" and its own name as value; otherwise one row per attribute, namespace
// declarations included, where text is the element's whole text ("xy" for font), or the value when
// the element has none.
TEST(XmlDomAttributesTest, RowsOfOneElement) {
    struct Row {
        std::string element, attr, value, text;
    };
    const struct {
        const char* xml;
        std::vector<Row> rows;
    } cases[] = {
        {"<dots/>", {{"dots", "nicht belegt", "dots", ""}}},
        {"<author>Anna</author>", {{"author", "nicht belegt", "author", "Anna"}}},
        {"<barlines from=\"3\" to=\"7\"/>",
         {{"barlines", "from", "3", "3"}, {"barlines", "to", "7", "7"}}},
        {"<font face=\"Times\">x<b>y</b></font>", {{"font", "face", "Times", "xy"}}},
        {"<score xmlns=\"urn:t\" a=\"1\"/>",
         {{"score", "xmlns", "urn:t", "urn:t"}, {"score", "a", "1", "1"}}},
        {"<p:e xmlns:p=\"urn:p\" p:k=\"v\"/>",
         {{"p:e", "xmlns:p", "urn:p", "urn:p"}, {"p:e", "p:k", "v", "v"}}},
    };
    for (const auto& c : cases) {
        XmlDocument doc = parse(c.xml);
        CAttrList list;
        ASSERT_EQ(xmldomReadAttributes(doc.root(), list), kOk) << c.xml;
        ASSERT_EQ(list.count(), static_cast<int>(c.rows.size())) << c.xml;
        for (int i = 0; i < list.count(); ++i) {
            const Row& r = c.rows[static_cast<std::size_t>(i)];
            EXPECT_EQ(list.elementName(i), r.element) << c.xml;
            EXPECT_EQ(list.attrName(i), r.attr) << c.xml;
            EXPECT_EQ(list.value(i), r.value) << c.xml;
            EXPECT_EQ(list.text(i), r.text) << c.xml;
        }
        // Without the element's text: the same rows, each text its value
        // (none for the row of an element without attributes).
        CAttrList attrsOnly;
        ASSERT_EQ(xmldomReadAttributes(doc.root(), attrsOnly, XmlText::Skip), kOk) << c.xml;
        ASSERT_EQ(attrsOnly.count(), list.count()) << c.xml;
        for (int i = 0; i < list.count(); ++i) {
            EXPECT_EQ(attrsOnly.attrName(i), list.attrName(i)) << c.xml;
            EXPECT_EQ(attrsOnly.value(i), list.value(i)) << c.xml;
            EXPECT_EQ(attrsOnly.text(i), list.attrName(i) == CAttrList::kNoAttribute ? "" : list.value(i)) << c.xml;
        }
    }
    CAttrList list;
    // A null node and a text node (the "text" child of <a>) are both refused with kErrDom.
    EXPECT_EQ(xmldomReadAttributes(nullptr, list), kErrDom);
    XmlDocument doc = parse("<a>text</a>");
    EXPECT_EQ(xmldomReadAttributes(doc.root()->children, list), kErrDom);
    EXPECT_EQ(xmldomGetAttributes(doc.root(), list), kOk);
    // The one row is the no-attribute row of <a>.
    EXPECT_EQ(list.count(), 1);
}

TEST(XmlDomAttributesTest, ChildRowsFollowTheChildrenAndSkipComments) {
    XmlDocument doc = parse(
        "<info><author>A</author><!-- note --><keywords k=\"1\">K</keywords><comment/></info>");
    CAttrList list;
    // One child's rows follow another in document order and the comment node gives none: author,
    // keywords and comment each give one row here, 3 in all.
    ASSERT_EQ(xmldomGetChildAttributes(doc.root(), list), kOk);
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.elementName(0), "author");
    EXPECT_EQ(list.text(0), "A");
    EXPECT_EQ(list.elementName(1), "keywords");
    EXPECT_EQ(list.attrName(1), "k");
    EXPECT_EQ(list.text(1), "K");
    EXPECT_EQ(list.elementName(2), "comment");
    EXPECT_EQ(list.attrName(2), "nicht belegt");
    EXPECT_EQ(xmldomGetChildAttributes(nullptr, list), kErrDom);
}

// append takes element, attribute, value and text in that order; the row at index 1 shows that
// rows of the same element name with other case are kept.
TEST(XmlDomAttributesTest, ListAccessorsCompareWithoutCaseAndReadNumbersLikeAtoi) {
    CAttrList list;
    ASSERT_TRUE(list.append("Sound", "Instr", "12abc", " -7 apples"));
    ASSERT_TRUE(list.append("sound", "volume", "99999999999", "x"));
    ASSERT_TRUE(list.append("d", "y", "-4.5e0", "1.5"));
    EXPECT_TRUE(list.elementNameIs(0, "sOUND"));
    EXPECT_TRUE(list.attrNameIs(0, "instr"));
    EXPECT_TRUE(list.valueIs(0, "12ABC"));
    EXPECT_TRUE(list.textIs(1, "X"));
    EXPECT_FALSE(list.attrNameIs(0, "instrument"));
    // Numbers are read as atoi would: "12abc" gives 12, " -7 apples" skips the space and gives -7,
    // "99999999999" stops at INT_MAX, and "x" gives 0.
    EXPECT_EQ(list.valueAsInt(0), 12);
    EXPECT_EQ(list.textAsInt(0), -7);
    EXPECT_EQ(list.valueAsInt(1), INT_MAX);
    EXPECT_EQ(list.textAsInt(1), 0);
    EXPECT_DOUBLE_EQ(list.valueAsFloat(2), -4.5);
    // Ten is the length of " -7 apples", the text of row 0.
    EXPECT_EQ(list.elementTextLength(0), 10);
    // Missing rows answer neutrally.
    for (int i : {-1, 3, 100}) {
        EXPECT_FALSE(list.attrNameIs(i, ""));
        EXPECT_FALSE(list.valueIs(i, ""));
        EXPECT_FALSE(list.elementNameIs(i, ""));
        EXPECT_FALSE(list.textIs(i, ""));
        EXPECT_EQ(list.valueAsInt(i), 0);
        EXPECT_EQ(list.valueAsFloat(i), 0.0);
        EXPECT_EQ(list.textAsInt(i), 0);
        EXPECT_EQ(list.elementTextLength(i), 0);
        EXPECT_EQ(list.value(i), "");
    }
    list.clear();
    EXPECT_EQ(list.count(), 0);
}

TEST(XmlDomLookupTest, ChildrenAreFoundCountedAndStepped) {
    // The children are, in order: a(i=0), b, a(i=1), A and x:a, so case and prefix both make other
    // names.
    XmlDocument doc = parse("<r><a i=\"0\"/><b/><a i=\"1\"/><A/><x:a xmlns:x=\"urn:x\"/></r>");
    xmlNodePtr root = doc.root();
    xmlNodePtr found = nullptr;

    EXPECT_EQ(xmldomGetChild(root, "a", &found), kOk);
    EXPECT_EQ(xmldomAttribute(found, "i"), "0");
    EXPECT_EQ(xmldomGetChildN(root, "a", 1, &found), kOk);
    EXPECT_EQ(xmldomAttribute(found, "i"), "1");
    EXPECT_EQ(xmldomGetChildN(root, "a", 2, &found), kXmlNotFound);
    // A failed lookup sets the out-pointer to null rather than leaving the earlier match.
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(xmldomGetChild(root, "x:a", &found), kOk);
    EXPECT_EQ(xmldomGetChild(root, "c", &found), kXmlNotFound);
    EXPECT_EQ(xmldomGetChild(nullptr, "a", &found), kErrDom);

    // One matching child: index 1 is not there.
    xmlNodePtr b = nullptr;
    ASSERT_EQ(xmldomGetChild(root, "b", &b), kOk);
    EXPECT_EQ(xmldomGetChildN(root, "b", 0, &found), kOk);
    EXPECT_EQ(xmldomGetChildN(root, "b", 1, &found), kXmlNotFound);

    // The count starts at -1 so the test can see that a result of 0 was written.
    int count = -1;
    EXPECT_EQ(xmldomCountChildren(root, "a", &count), kOk);
    EXPECT_EQ(count, 2);  // names are compared with case, "x:a" is another name
    EXPECT_EQ(xmldomCountChildren(root, "none", &count), kOk);
    EXPECT_EQ(count, 0);

    // The steps count from the node itself: 0 answers b, 2 goes b, a, A; 4 would go past x:a, the
    // last child, and a negative step is refused.
    EXPECT_EQ(xmldomGetNextSibling(b, 0, &found), kOk);
    EXPECT_EQ(found, b);
    EXPECT_EQ(xmldomGetNextSibling(b, 2, &found), kOk);
    EXPECT_EQ(xmldomNodeName(found), "A");
    EXPECT_EQ(xmldomGetNextSibling(b, 4, &found), kXmlNotFound);
    EXPECT_EQ(xmldomGetNextSibling(b, -1, &found), kErrDom);
}

TEST(XmlDomBuildTest, IndentationGoesBeforeTheElementAsItsOwnTextNode) {
    xmlNodePtr root = nullptr;
    XmlDocument doc = newTvrxml(root);
    xmlNodePtr element = nullptr;
    ASSERT_EQ(xmldomAppendElement(XmlElementArgs(doc, root, "first").depth(3).indent()), kOk);
    ASSERT_EQ(xmldomAppendElement(XmlElementArgs(doc, root, "second").depth(3).indent()), kOk);
    element = root->last;
    ASSERT_EQ(xmldomNodeName(element), "second");
    ASSERT_NE(element->prev, nullptr);
    EXPECT_EQ(element->prev->type, XML_TEXT_NODE);
    // depth(3).indent() puts a separate text node of a newline and three tabs in front of the
    // element.
    EXPECT_EQ(xmldomNodeText(element->prev), "\n\t\t\t");

    // Two indents in a row stay two nodes, so that one can be taken out again.
    ASSERT_EQ(xmldomAppendIndent(doc, root, 1), kOk);
    ASSERT_EQ(xmldomAppendIndent(doc, root, 2), kOk);
    EXPECT_EQ(xmldomNodeText(root->last), "\n\t\t");
    // Only a text node at the end is taken: after two removals the last child is the element
    // "second", so the third answers kXmlNotFound.
    EXPECT_EQ(xmldomRemoveLastText(root), kOk);
    EXPECT_EQ(xmldomNodeText(root->last), "\n\t");
    EXPECT_EQ(xmldomRemoveLastText(root), kOk);
    EXPECT_EQ(xmldomRemoveLastText(root), kXmlNotFound);  // now an element
    // This takes out the indentation in front of "second", leaving the element "first" as its
    // previous sibling; a second call finds no text there, and a null parent gives kErrDom.
    EXPECT_EQ(xmldomRemoveTextBefore(element, root), kOk);
    EXPECT_EQ(element->prev->type, XML_ELEMENT_NODE);
    EXPECT_EQ(xmldomRemoveTextBefore(element, root), kXmlNotFound);
    EXPECT_EQ(xmldomRemoveTextBefore(element, nullptr), kErrDom);

    // An indentation never grows past 255 characters.
    ASSERT_EQ(xmldomAppendIndent(doc, root, 1000), kOk);
    EXPECT_EQ(xmldomNodeText(root->last).size(), kMaxIndentChars);
}

// In a document with a dictionary (one read from text, as the MusicXML
// writer's start is) short texts are shared: they read, change, copy, go and
// are saved like any other (run under the address checker: each text is
// freed once, by whoever owns it).
TEST(XmlDomBuildTest, SharedShortTextsBehaveLikeOwnOnes) {
    // A document read from text has a dictionary, unlike those created by newTvrxml, which is why
    // this test parses its start.
    XmlDocument doc = parse("<score-partwise/>");
    ASSERT_NE(doc.get()->dict, nullptr);
    xmlNodePtr root = doc.root();
    const std::string longText(40, 'x');
    for (const char* name : {"step", "octave", "words"}) {
        ASSERT_EQ(xmldomAppendElement(XmlElementArgs(doc, root, name).depth(1).indent().text(
                      std::string_view(name) == "words" ? longText : "C")),
                  kOk);
    }
    // Two depth-0 indents and one removal leave the single "\n" in front of </score-partwise> in
    // the expected output.
    ASSERT_EQ(xmldomAppendIndent(doc, root, 0), kOk);
    ASSERT_EQ(xmldomAppendIndent(doc, root, 0), kOk);
    EXPECT_EQ(xmldomRemoveLastText(root), kOk);
    xmlNodePtr step = nullptr;
    xmlNodePtr octave = nullptr;
    ASSERT_EQ(xmldomGetChild(root, "step", &step), kOk);
    ASSERT_EQ(xmldomGetChild(root, "octave", &octave), kOk);
    EXPECT_EQ(xmldomNodeText(step), "C");
    // Text nodes are changed, extended and copied straight through libxml2 calls, not through the
    // scorecore functions.
    xmlNodeSetContent(octave->children, reinterpret_cast<const xmlChar*>("4"));
    xmlNodeAddContent(step->children, reinterpret_cast<const xmlChar*>("#"));
    XmlDocument other = parse("<copy/>");
    xmlNodePtr copy = xmlDocCopyNode(step, other.get(), 1);
    ASSERT_NE(copy, nullptr);
    xmlAddChild(other.root(), copy);
    EXPECT_EQ(xmldomRemoveChild(octave), kOk);
    // Removing octave keeps its indentation, hence "\n\t" twice before <words>; a parsed document
    // is saved with the plain version-only declaration.
    EXPECT_EQ(serialise(doc), "<?xml version=\"1.0\"?>\n<score-partwise>\n\t<step>C#</step>\n\t\n\t<words>" + longText +
                                  "</words>\n</score-partwise>\n");
    doc.reset();
    // The copy in other still reads "C#" after doc is freed, so it holds its own text.
    EXPECT_EQ(xmldomNodeText(other.root()), "C#");
}

TEST(XmlDomBuildTest, DetachedElementsAreAttachedLaterWithTheirIndentation) {
    xmlNodePtr root = nullptr;
    XmlDocument doc = newTvrxml(root);
    xmlNodePtr info = nullptr;
    // A null parent with out() creates an element that the document holds as detached; without
    // out(), at the end of this test, the same call is refused.
    ASSERT_EQ(xmldomAppendElement(XmlElementArgs(doc, nullptr, "info").out(&info)), kOk);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(doc.isDetached(info));
    EXPECT_EQ(root->children, nullptr);  // not attached yet
    ASSERT_EQ(xmldomAppendElement(XmlElementArgs(doc, info, "comment")
                                      .attr("a", "1")
                                      .attr("b", "2")
                                      .depth(2)
                                      .text("engine")
                                      .indent()),
              kOk);
    // At depth 1 with both flags set, this call gives the "\n\t" in front of <info> and the "\n\t"
    // in front of </info> in the output below.
    ASSERT_EQ(xmldomAppendChild(doc, root, info, 1, true, true), kOk);
    EXPECT_FALSE(doc.isDetached(info));
    ASSERT_EQ(xmldomAppendIndent(doc, root, 0), kOk);
    EXPECT_EQ(serialise(doc),
              kDeclaration +
                  "\n<score xmlns=\"http://www.tavrena.com/TvrXML/1.0\">\n"
                  "\t<info>\n\t\t<comment a=\"1\" b=\"2\">engine</comment>\n\t</info>\n"
                  "</score>\n");

    // Nothing goes below itself, and nothing of another document is taken.
    EXPECT_EQ(xmldomAppendChild(doc, info, root, 0, false, false), kErrXmlElement);
    xmlNodePtr otherRoot = nullptr;
    XmlDocument other = newTvrxml(otherRoot);
    EXPECT_EQ(xmldomAppendChild(doc, root, otherRoot, 0, false, false), kErrXmlElement);
    EXPECT_EQ(xmldomAppendElement(XmlElementArgs(doc, nullptr, "orphan")), kErrXmlElement);
}

TEST(XmlDomBuildTest, ElementsLeftDetachedAreFreedWithTheDocument) {
    // Run under the leak checker: every element below is freed exactly once.
    xmlNodePtr root = nullptr;
    XmlDocument doc = newTvrxml(root);
    xmlNodePtr system = nullptr;
    xmlNodePtr staves = nullptr;
    xmlNodePtr lonely = nullptr;
    ASSERT_EQ(xmldomAppendElement(XmlElementArgs(doc, nullptr, "system").out(&system)), kOk);
    ASSERT_EQ(xmldomAppendElement(XmlElementArgs(doc, nullptr, "staves").out(&staves)), kOk);
    ASSERT_EQ(xmldomAppendElement(XmlElementArgs(doc, nullptr, "lonely").text("x").out(&lonely)),
              kOk);
    // staves goes into system, which itself stays detached.
    ASSERT_EQ(xmldomAppendChild(doc, system, staves, 3, true, true), kOk);
    EXPECT_FALSE(doc.isDetached(staves));
    EXPECT_TRUE(doc.isDetached(system));

    // The move leaves doc empty and carries the detached list along; reset then frees system with
    // staves below it, and lonely.
    XmlDocument moved = std::move(doc);
    EXPECT_FALSE(doc);
    EXPECT_TRUE(moved.isDetached(lonely));
    moved.reset();
    EXPECT_FALSE(moved);
}
