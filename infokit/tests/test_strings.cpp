// The string tables, the checked formatter and the application variables.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "infokit_cz_lang.h"
#include "infokit_de_lang.h"
#include "infokit_en_lang.h"
#include "infokit_fn_lang.h"
#include "infokit_fr_lang.h"
#include "infokit_gb_lang.h"
#include "infokit_nl_lang.h"
#include "infokit_pl_lang.h"
#include "infokit_se_lang.h"
#include "infokit_state.h"
#include "string_table.h"
#include "text_format.h"

namespace infokit {
namespace {

// Each language code reads its own block, also where a block keeps a text at
// another offset (Czech 1552, Polish 1501, French everything); codes without
// texts of their own read English.
TEST(InfoKitStrings, LanguagesPickTheirBlockAndUrlCode) {
    // Each row holds a language number, the URL code languageInfo must give for it, and the three
    // texts it must read. A row whose language has no texts of its own repeats the English ones.
    struct Row {
        int language;
        const char* urlCode;
        const char* finish;  // text 1501
        const char* unknown;  // text 1513
        const char* newer;    // text 1552
    };
    // The English text 1552 is named once because five rows expect it: 0, 5, 6, 10, 12, 2 and 99
    // all read English, though only 5, 6, 10 and 12 carry a URL code.
    const char* english552 = "The back-up version is newer. Restoring is not possible.";
    const Row rows[] = {
        {0, "", "Finish", "<unknown>", english552},
        {1, "DE", "Fertigstellen", "<unbekannt>", "Die gesicherte Version ist neuer. Eine Wiederherstellung ist nicht möglich."},
        {3, "FN", "Valmis", "<tuntematon>", "Varmuuskopio on uudempi. Palautus ei ole mahdollista."},
        {4, "SE", "Slutför", "<okänd>", "Säkerhetskopian är nyare. Det går inte att återställa."},
        {5, "US", "Finish", "<unknown>", english552},
        {6, "GB", "Finish", "<unknown>", english552},
        {7, "NL", "Voltooien", "<onbekend>", "De reservekopie is nieuwer. Herstellen is niet mogelijk."},
        {8, "CZ", "Dokončit", "<neznámé>", "Záloha je novější. Obnovení není možné."},
        {9, "PL", "Zakończ", "<nieznana>", "Kopia zapasowa jest nowsza. Przywrócenie nie jest możliwe."},
        {10, "UN", "Finish", "<unknown>", english552},
        {11, "FR", "Terminer", "<inconnu>", "La version sauvegardée est plus récente. La restauration est impossible."},
        {12, "NO", "Finish", "<unknown>", english552},
        {2, "", "Finish", "<unknown>", english552},
        {99, "", "Finish", "<unknown>", english552},
    };
    // Every row checks all four values, so a language that picks the right block but the wrong URL
    // code still fails.
    for (const Row& row : rows) {
        // The language number goes into every failure message, so a failed comparison names its
        // row.
        SCOPED_TRACE(row.language);
        EXPECT_EQ(languageInfo(row.language).urlCode, row.urlCode);
        EXPECT_EQ(text(row.language, 1501), row.finish);
        EXPECT_EQ(text(row.language, 1513), row.unknown);
        EXPECT_EQ(text(row.language, 1552), row.newer);
    }
}

// Texts 1500 to 1553 are checked in languages 0 and 1. Both must lack 1530 and 1549 and have all
// the others. Each text that exists must differ between the two languages, which would not hold if
// language 1 read English.
TEST(InfoKitStrings, EveryPublicNumberExistsInEnglishAndGermanExceptTheGaps) {
    for (int n = 500; n <= 553; ++n) {
        SCOPED_TRACE(n);
        const bool gap = n == 530 || n == 549;
        EXPECT_EQ(loadText(0, 1000 + n).has_value(), !gap);
        EXPECT_EQ(loadText(1, 1000 + n).has_value(), !gap);
        if (!gap) {
            // Both optionals are dereferenced only for numbers outside the gaps, where the two
            // checks above expect a value.
            EXPECT_NE(*loadText(0, 1000 + n), *loadText(1, 1000 + n));
        }
    }
    // 1499 lies just below the checked range and must load nothing; EXPECT_FALSE on the optional
    // tests has_value.
    EXPECT_FALSE(loadText(0, 1499));
}

// Every language reaches each of its own texts through the English numbers
// (none is missed, none falls back to English), and each takes the same
// arguments as its English one, so that no text falls back for a badly
// written conversion.
TEST(InfoKitStrings, EveryLanguageHasEveryTextWithTheEnglishConversions) {
    // The size check keeps the loops below from passing trivially on an English table that parsed
    // to almost nothing.
    const StringTable english = StringTable::parse(kEnglishTable);
    EXPECT_GT(english.size(), 100u);
    // The lambda collects the character after each '%'. "%s=%i" gives "si" and "%%" gives "%".
    // Because i is advanced past the taken character, "%%s" gives only "%". The bound i + 1 < size
    // skips a lone '%' at the very end.
    auto conversions = [](std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == '%') out.push_back(text[++i]);
        }
        return out;
    };
    // Each language number is paired with the embedded table its own texts come from. Numbers that
    // read English have no table here.
    const std::pair<int, std::string_view> languages[] = {
        {6, kBritishTable}, {4, kSwedishTable}, {3, kFinnishTable}, {7, kDutchTable},
        {1, kGermanTable},  {8, kCzechTable},   {9, kPolishTable},  {11, kFrenchTable}};
    for (const auto& [language, source] : languages) {
        SCOPED_TRACE(language);
        const StringTable own = StringTable::parse(source);
        // A table of its own must hold exactly as many entries as the English one.
        EXPECT_EQ(own.size(), english.size());
        // Every text the language's table keeps from 2000 up to 10999 is gathered. A multiset is
        // used so that two equal translations count twice.
        std::multiset<std::string> ownTexts;
        for (int n = 2000; n < 11000; ++n) {
            if (const auto found = own.find(n)) ownTexts.emplace(*found);
        }
        std::multiset<std::string> reached;
        // Each English number from 1000 to 1599 is read through text() in the language. The
        // conversion letters must match the English text. The result is gathered so that the
        // multiset comparison below shows each own text reached exactly as often as it occurs.
        for (int n = 1000; n < 1600; ++n) {
            const auto en = english.find(n);
            if (!en) continue;
            const std::string translated = text(language, n);
            // Streaming n into the failure message names the text whose conversions differ.
            EXPECT_EQ(conversions(*en), conversions(translated)) << n;
            reached.insert(translated);
        }
        EXPECT_EQ(reached, ownTexts);
    }
}

// A table line is a decimal number, a tab and the text, ended by CRLF or LF. Here "# comment",
// "x2", "3" without a tab, "\t4" without a number, "-5" and the eleven-digit number are dropped.
// The second "1" is dropped because the first wins. "\\n" and "\\\\" in a text become a newline
// and a backslash. An empty text after the tab is kept. That leaves 1, 6 and 7.
TEST(InfoKitStrings, ParserSkipsBrokenLinesAndKeepsTheFirstOfTwins) {
    const StringTable table = StringTable::parse(
        "# comment\r\n1\tone\r\n1\tagain\nx2\tbad\n3\n\t4\n-5\tneg\n6\ta\\nb\\\\c\n7\t\n99999999999\tbig");
    EXPECT_EQ(table.find(1), "one");
    EXPECT_EQ(table.find(6), "a\nb\\c");
    EXPECT_EQ(table.find(7), "");
    EXPECT_EQ(table.size(), 3u);
}

// Mutated tables never crash the parser (the sanitizer build watches).
TEST(InfoKitStrings, MutatedTablesParse) {
    // The fixed seed makes every run mutate the same bytes, so a failure repeats.
    std::mt19937 random(23);
    const std::string original(kGermanTable);
    for (int round = 0; round < 300; ++round) {
        std::string bytes = original;
        // Twenty bytes per round are overwritten with any value from 0 to 255, NUL, tab and
        // newline included.
        for (int i = 0; i < 20; ++i) {
            bytes[random() % bytes.size()] = static_cast<char>(random() % 256);
        }
        // The mutated copy is then cut to a random length below its size, possibly to nothing.
        bytes.resize(random() % bytes.size());
        const StringTable table = StringTable::parse(bytes);
        EXPECT_LE(table.size(), 200u);
    }
}

// formatChecked gives a result only when the conversions and the arguments match one to one, in
// count and kind. s takes a string and i, d, x, X and lu take an integer. "%%" consumes no
// argument. %n, %p, %f and a lone trailing '%' make the whole call give nothing.
TEST(InfoKitFormat, ConversionsAreCheckedAgainstTheArguments) {
    // An empty expected value marks a format that must be refused.
    struct Row {
        const char* format;
        std::optional<std::string> expected;
    };
    // Arguments throughout: "ab", 7.
    const Row rows[] = {
        {"%s=%i", "ab=7"},
        {"%5s|%-4s|%03d|%x|%X%%", std::nullopt},  // four conversions for two arguments
        {"[%4s][%-4s]", std::nullopt},              // two texts, but the second argument is a number
        {"%s %s", std::nullopt},
        {"%i %s", std::nullopt},                    // kinds swapped
        {"%s", std::nullopt},                       // an argument left over
        {"%s %i %i", std::nullopt},                 // one missing
        {"%s %n", std::nullopt},                    // %n is never honoured
        {"%s %p", std::nullopt},
        {"%s %f", std::nullopt},
        {"%s %", std::nullopt},
        {"%.1s %lu", "a 7"},
        {"%-4s|%03i", "ab  |007"},
    };
    // Every row is formatted with the same two arguments, the string "ab" and the integer 7.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        EXPECT_EQ(formatChecked(row.format, {std::string_view("ab"), std::int64_t{7}}), row.expected);
    }
    // This call uses integers only. 0xBEEF under %08X becomes "0000BEEF", 255 under %x becomes
    // "ff", -42 under %5i becomes "  -42", and 1 under %-3d becomes "1  ". The "%%" adds a '%' and
    // takes nothing.
    EXPECT_EQ(formatChecked("%08X|%x|%5i|%-3d|%%", {std::int64_t{0xBEEF}, std::int64_t{255}, std::int64_t{-42},
                                                   std::int64_t{1}}),
              "0000BEEF|ff|  -42|1  |%");
    // "äö" is two characters but four bytes in UTF-8. Its padding to width 4 adds two spaces, so
    // the width is counted in characters.
    EXPECT_EQ(formatChecked("%4s|", {std::string_view("äö")}), "  äö|");
}

TEST(InfoKitFormat, FormatTextFallsBackToEnglishThenToTheBareText) {
    EXPECT_EQ(formatText(1, 1519, {std::string_view("a.so")}), "Die Datei \"a.so\" wurde erfolgreich installiert.");
    // Wrong argument kinds: no conversion reaches the output.
    EXPECT_EQ(formatText(0, 1519, {std::int64_t{3}}), "The file \"%s\" has been installed successfully.");
    // Text 1168 takes two strings and an integer. The formatted result shows the integer followed
    // by a percent sign.
    EXPECT_EQ(formatText(0, 1168, {std::string_view("1.00"), std::string_view("2.00"), std::int64_t{50}}),
              "Downloaded 1.00 MB of 2.00 MB (50%).");
}

// The variables live in the state passed in, so a fresh InfoKitState starts with none and
// appvarGet gives an empty optional.
TEST(InfoKitVariables, FirstMatchWithoutRegardToCase) {
    InfoKitState st;
    EXPECT_FALSE(appvarGet(st, "x"));
    EXPECT_TRUE(appvarAdd(st, "Path", "one"));
    // A name differing only in case is still added, but lookups go to the first match, so "pAtH"
    // finds "one".
    EXPECT_TRUE(appvarAdd(st, "PATH", "two"));
    EXPECT_TRUE(appvarAdd(st, "Ärger", "three"));
    EXPECT_EQ(appvarGet(st, "pAtH"), "one");
    // Case is ignored beyond ASCII too: "ärger" finds the value stored under "Ärger".
    EXPECT_EQ(appvarGet(st, "ärger"), "three");
    // Only whole names match, so the prefix "Pat" finds nothing.
    EXPECT_FALSE(appvarGet(st, "Pat"));
    // Names and values are cut at their fields.
    EXPECT_TRUE(appvarAdd(st, std::string(300, 'n'), std::string(300, 'v')));
    // The 300-character name is found by its first 255 characters. The value comes back 259
    // characters long, cut from 300.
    EXPECT_EQ(appvarGet(st, std::string(255, 'n'))->size(), 259u);
}

// The host row must carry a version text that parseVersionText reads as major 3, minor 0.
TEST(InfoKitProduct, HostRowAndVersionText) {
    EXPECT_EQ(productRow(kHostProductIndex).displayName, "Tavrena Orvendo");
    EXPECT_EQ(parseVersionText(productRow(kHostProductIndex).versionText), std::make_pair(3, 0));
    // A version text needs a major number, a dot and a numeric minor part, so "3", "3.x" and ".1"
    // give nothing.
    EXPECT_FALSE(parseVersionText("3"));
    EXPECT_FALSE(parseVersionText("3.x"));
    EXPECT_FALSE(parseVersionText(".1"));
    // A freshly made state selects no product, so its display name is empty.
    InfoKitState st;
    EXPECT_EQ(st.product().displayName, "");  // nothing selected at load
}

}  // namespace
}  // namespace infokit
