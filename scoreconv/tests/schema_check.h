// Validation of written MusicXML against the schema of the version it
// declares, with libxml2's schema API. The schema and its imports (xml.xsd,
// xlink.xsd) come from the shared test data folder; a loader that refuses
// every address but a local file keeps the network out of it.
#pragma once

#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlschemas.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace scoreconv::testing {

namespace schema_detail {

inline xmlExternalEntityLoader& previousLoader() {
    static xmlExternalEntityLoader loader = nullptr;
    return loader;
}

// Local files only: an import that reaches for the web fails instead.
inline xmlParserInputPtr localOnly(const char* url, const char* id, xmlParserCtxtPtr context) {
    const std::string_view address = url != nullptr ? url : "";
    if (address.find("://") != std::string_view::npos && address.rfind("file://", 0) != 0) return nullptr;
    return previousLoader()(url, id, context);
}

inline void collect(void* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    *static_cast<std::string*>(out) += line;
}

struct Schema {
    xmlSchemaPtr schema = nullptr;
    std::string complaints;  // why it did not load
};

inline Schema load(const std::filesystem::path& xsd) {
    Schema out;
    previousLoader() = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(localOnly);
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(xsd.string().c_str());
    if (parser != nullptr) {
        xmlSchemaSetParserErrors(parser, collect, collect, &out.complaints);
        out.schema = xmlSchemaParse(parser);
        xmlSchemaFreeParserCtxt(parser);
    }
    xmlSetExternalEntityLoader(previousLoader());
    if (out.schema == nullptr && out.complaints.empty()) out.complaints = "schema " + xsd.string() + " not loaded";
    return out;
}

}  // namespace schema_detail

// What the schema finds wrong with a written MusicXML file, one line each;
// empty when it is valid. The document is read without its DTD (no network,
// no defaults added) and checked against the 3.0 schema, the version every
// written file declares (a file declaring another version is a fault).
inline std::string schemaComplaints(const std::filesystem::path& file) {
    static std::once_flag once;
    static schema_detail::Schema schema;
    std::call_once(once, [] {
        schema = schema_detail::load(std::filesystem::path(QVP3_SHARED_TESTDATA_DIR) / "musicxml-schema-3.0" /
                                     "musicxml.xsd");
    });
    if (schema.schema == nullptr) return schema.complaints;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadFile(file.string().c_str(), nullptr, XML_PARSE_NONET), xmlFreeDoc);
    if (!doc) return "not XML: " + file.string();
    std::string complaints;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    xmlChar* version = root != nullptr ? xmlGetProp(root, reinterpret_cast<const xmlChar*>("version")) : nullptr;
    if (version == nullptr || std::string_view(reinterpret_cast<const char*>(version)) != "3.0") {
        complaints += "declares no version 3.0\n";
    }
    xmlFree(version);
    xmlSchemaValidCtxtPtr context = xmlSchemaNewValidCtxt(schema.schema);
    if (context == nullptr) return "no validation context";
    xmlSchemaSetValidErrors(context, schema_detail::collect, schema_detail::collect, &complaints);
    const int rc = xmlSchemaValidateDoc(context, doc.get());
    xmlSchemaFreeValidCtxt(context);
    if (rc != 0 && complaints.empty()) complaints = "invalid (code " + std::to_string(rc) + ")";
    return complaints;
}

}  // namespace scoreconv::testing
