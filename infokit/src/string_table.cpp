/*
 * Looks up the library's user texts by number in the language the host chose. Each language code
 * maps to a block start. English texts come from one table, and every other carried block has its
 * own table, reached through kTextNumbers because not every text keeps the English offset. Tables
 * are parsed on first use and kept for the process. loadText falls back to English whenever the
 * block, the number mapping or the text is missing, and formatText also falls back to English when
 * the translated text does not accept the arguments.
 */
#include "string_table.h"

#include <array>
#include <charconv>

#include "infokit_cz_lang.h"
#include "infokit_de_lang.h"
#include "infokit_en_lang.h"
#include "infokit_fn_lang.h"
#include "infokit_fr_lang.h"
#include "infokit_gb_lang.h"
#include "infokit_nl_lang.h"
#include "infokit_pl_lang.h"
#include "infokit_se_lang.h"

namespace infokit {
namespace {

constexpr int kEnglishBlock = 1000;

// Codes 0, 5, 10 and 12 share the English block. Code 2 is not listed, so it gets English and an
// empty tag through languageInfo's default.
constexpr std::array<LanguageInfo, 12> kLanguages{{
    {0, 1000, ""},
    {1, 6000, "DE"},
    {3, 4000, "FN"},
    {4, 3000, "SE"},
    {5, 1000, "US"},
    {6, 2000, "GB"},
    {7, 5000, "NL"},
    {8, 7000, "CZ"},
    {9, 8000, "PL"},
    {10, 1000, "UN"},
    {11, 10000, "FR"},
    {12, 1000, "NO"},
}};

// Turns backslash-n into a newline and a double backslash into a single one; any other backslash,
// including a trailing one, is copied unchanged.
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
            out.push_back(text[++i] == 'n' ? '\n' : '\\');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The language blocks other than the English one, in the order of the
// columns of kTextNumbers.
struct Block {
    int first;
    std::string_view table;
};
constexpr std::array<Block, 8> kBlocks{{
    {2000, kBritishTable},
    {3000, kSwedishTable},
    {4000, kFinnishTable},
    {5000, kDutchTable},
    {6000, kGermanTable},
    {7000, kCzechTable},
    {8000, kPolishTable},
    {10000, kFrenchTable},
}};

// Every text the library uses: its English number and its number in each
// block. Most keep their offset, but not all: the Czech and Polish blocks
// keep a few texts elsewhere and the French one is shifted from 10030 on.
struct TextNumbers {
    int english;
    std::array<int, kBlocks.size()> own;
};
// Each row maps an English number to its numbers in the eight blocks, in kBlocks order.
constexpr TextNumbers kTextNumbers[] = {
#include "language_numbers.inc"
};

// Parsed on the first call; C++ makes the initialization of this function-local static
// thread-safe.
const StringTable& englishTable() {
    static const StringTable english = StringTable::parse(kEnglishTable);
    return english;
}

// The table of a block and the column of its numbers; nothing for English
// and for a block we do not carry.
std::optional<std::size_t> blockColumn(int first) {
    for (std::size_t i = 0; i < kBlocks.size(); ++i) {
        if (kBlocks[i].first == first) return i;
    }
    return std::nullopt;
}

// All eight tables are parsed together on the first call; column comes from blockColumn, so it is
// within range.
const StringTable& blockTable(std::size_t column) {
    static const std::array<StringTable, kBlocks.size()> tables = [] {
        std::array<StringTable, kBlocks.size()> parsed;
        for (std::size_t i = 0; i < kBlocks.size(); ++i) parsed[i] = StringTable::parse(kBlocks[i].table);
        return parsed;
    }();
    return tables[column];
}

// Linear search; a text missing from kTextNumbers is not looked up in the block, so loadText uses
// English for it.
std::optional<int> ownNumber(std::size_t column, int englishNumber) {
    for (const TextNumbers& row : kTextNumbers) {
        if (row.english == englishNumber) return row.own[column];
    }
    return std::nullopt;
}

}  // namespace

// An unknown code gets the English block and an empty tag, so texts still resolve.
LanguageInfo languageInfo(int code) {
    for (const LanguageInfo& info : kLanguages) {
        if (info.code == code) return info;
    }
    return {code, kEnglishBlock, ""};
}

bool knowsLanguage(int code) {
    for (const LanguageInfo& info : kLanguages) {
        if (info.code == code) return true;
    }
    return false;
}


// Each line holds a positive decimal number, a tab and the text. Lines that are empty, start with
// #, lack a tab, or carry a non-numeric or non-positive number are skipped, and CRLF endings are
// accepted. A repeated number keeps its first text, because try_emplace does not overwrite.
// Example: 12, a tab and Hi\n give number 12 with the text Hi followed by a newline.
StringTable StringTable::parse(std::string_view utf8) {
    StringTable table;
    while (!utf8.empty()) {
        const std::size_t end = utf8.find('\n');
        std::string_view line = utf8.substr(0, end);
        utf8 = end == std::string_view::npos ? std::string_view() : utf8.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t tab = line.find('\t');
        if (line.empty() || line.front() == '#' || tab == std::string_view::npos || tab == 0) continue;
        int number = 0;
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + tab, number);
        if (ec != std::errc() || ptr != line.data() + tab || number <= 0) continue;
        table.texts_.try_emplace(number, unescape(line.substr(tab + 1)));
    }
    return table;
}

std::optional<std::string_view> StringTable::find(int number) const {
    const auto it = texts_.find(number);
    if (it == texts_.end()) return std::nullopt;
    return std::string_view(it->second);
}

// Example: German (code 1) has block 6000, which is column 4. The English number is mapped through
// kTextNumbers and looked up in the German table, and English is used if any step misses.
std::optional<std::string> loadText(int language, int number) {
    if (const auto column = blockColumn(languageInfo(language).block)) {
        if (const auto own = ownNumber(*column, number)) {
            if (auto found = blockTable(*column).find(*own)) return std::string(*found);
        }
    }
    if (auto found = englishTable().find(number)) return std::string(*found);
    return std::nullopt;
}

// Empty when neither table has the number.
std::string text(int language, int number) {
    return loadText(language, number).value_or(std::string());
}

// formatChecked is tried on the chosen language's text first, then on the English text; if neither
// accepts the arguments, the unformatted own text is returned.
std::string formatText(int language, int number, std::initializer_list<FormatArg> args) {
    const std::string own = text(language, number);
    if (auto formatted = formatChecked(own, args)) return *formatted;
    if (auto english = loadText(0, number)) {
        if (auto formatted = formatChecked(*english, args)) return *formatted;
    }
    return own;
}

}  // namespace infokit
