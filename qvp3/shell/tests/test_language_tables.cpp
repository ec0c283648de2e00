// The language tables against the numbers the program asks for: every number
// the string-id header names has one name there and a text in both tables,
// and so has every number the program counts through (the step table, the
// command table, the lists of instruments, notes and marks). A German text
// takes the arguments of its English one.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvp3_dialogs/category_dialogs.h"
#include "qvp3_project/string_ids.h"
#include "qvp3_shell/commands.h"
#include "qvp3_steps/step_table.h"
#include "qvp3_ui/language.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The header's names in their order of appearance.
std::vector<std::pair<std::string, int>> namedNumbers() {
    const std::string text =
        fileText(fs::path(QVP3_SOURCE_DIR) / "qvp3/project/include/qvp3_project/string_ids.h");
    const std::regex definition(R"(constexpr\s+int\s+(kStr\w+)\s*=\s*(\d+)\s*;)");
    std::vector<std::pair<std::string, int>> named;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), definition); it != std::sregex_iterator(); ++it)
        named.emplace_back((*it)[1].str(), std::stoi((*it)[2].str()));
    return named;
}

// A table's lines as number -> the texts given for it (more than one is a fault).
std::map<int, std::vector<std::string>> tableLines(const char* name) {
    std::ifstream in(fs::path(QVP3_SOURCE_DIR) / "lang" / name);
    std::map<int, std::vector<std::string>> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');
        const std::string text = tab == std::string::npos ? std::string() : line.substr(tab + 1);
        lines[std::stoi(line.substr(0, tab))].push_back(text);
    }
    return lines;
}

// The conversions of a printf format, "d" and "i" alike.
std::string conversions(const std::string& text) {
    static const std::regex conversion(R"(%[-+ #0]*\d*(?:\.\d+)?(hh|h|ll|l|z)?([diuxXcsfgeEp%]))");
    std::string kinds;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), conversion); it != std::sregex_iterator(); ++it) {
        std::string kind = (*it)[1].str() + (*it)[2].str();
        if (kind == "%") continue;
        if (kind.back() == 'i') kind.back() = 'd';
        kinds += kind + ' ';
    }
    return kinds;
}

// Names that start a range rather than naming a text of their own.
const std::set<std::string> kRangeStarts = {"kStrStepTabBase", "kStrCategoryBase", "kStrFirstPercussionName"};

// Every number the program asks for, with where it comes from.
std::map<int, std::string> numbersInUse() {
    std::map<int, std::string> used;
    for (const auto& [name, number] : namedNumbers())
        if (kRangeStarts.count(name) == 0) used.emplace(number, name);
    const struct {
        const char* name;
        int first;
        int count;
    } ranges[] = {
        {"step tab", kStrStepTabBase, 18},
        {"instrument category", kStrCategoryBase + 1, kInstrumentCategoryCount},
        {"percussion key 35..81", kStrFirstPercussionName + 35, 47},
        {"instrument", kStrFirstInstrument, 128},
        {"metronome frequency", kStrFirstFrequency, 5},
        {"MP3 mode", kStrModeFirst, 4},
        {"dynamics mark", kStrFirstMark, 7},
        {"arpeggio tempo", kStrFirstArpeggioTempo, 3},
        {"note name", kStrFirstNoteName, 12},
        {"main menu title", qvp3ui::kSubmenuTitleBase, kSubmenuCount},
    };
    for (const auto& range : ranges)
        for (int i = 0; i < range.count; ++i)
            used.emplace(range.first + i, std::string(range.name) + " " + std::to_string(i));
    for (int step = 0; step < 18; ++step) {
        const StepInfo* info = stpStepInfo(step);
        const std::string where = "step " + std::to_string(step);
        used.emplace(info->titleId, where + " title");
        used.emplace(info->labelId, where + " label");
        used.emplace(info->descriptionId, where + " description");
        if (info->altDescriptionId != 0) used.emplace(info->altDescriptionId, where + " other description");
    }
    for (const CommandRow& row : commandTable()) {
        const int text = row.id == cmd::kUpdateSettings ? kStrUpdateSettingsMenu : qvp3ui::kMenuTextBase + row.id;
        used.emplace(text, "menu text of command " + std::to_string(row.id));
        if (row.tooltipId != 0) used.emplace(row.tooltipId, "tooltip of command " + std::to_string(row.id));
    }
    return used;
}

TEST(LanguageTables, EveryStringNumberHasOneNameAndEveryNameOneNumber) {
    const auto named = namedNumbers();
    ASSERT_GT(named.size(), 300u);
    std::map<std::string, int> byName;
    std::map<int, std::string> byNumber;
    for (const auto& [name, number] : named) {
        EXPECT_TRUE(byName.emplace(name, number).second) << name << " is named twice";
        const auto [at, fresh] = byNumber.emplace(number, name);
        EXPECT_TRUE(fresh) << number << " has two names: " << at->second << " and " << name;
    }
}

TEST(LanguageTables, EveryTableHoldsATextForEveryNumberInUseWithTheSameArguments) {
    const auto english = tableLines("str_en.lang");
    const auto german = tableLines("str_de.lang");
    for (const auto* table : {&english, &german})
        for (const auto& [number, texts] : *table)
            EXPECT_EQ(texts.size(), 1u) << number << " is in a table " << texts.size() << " times";
    for (const auto& [number, where] : numbersInUse()) {
        const auto en = english.find(number);
        const auto de = german.find(number);
        EXPECT_TRUE(en != english.end() && !en->second.front().empty())
            << "no English text for " << number << " (" << where << ")";
        EXPECT_TRUE(de != german.end() && !de->second.front().empty())
            << "no German text for " << number << " (" << where << ")";
    }
    for (const auto& [number, texts] : english) {
        const auto de = german.find(number);
        if (de == german.end()) {
            ADD_FAILURE() << number << " is in the English table only";
            continue;
        }
        EXPECT_EQ(conversions(texts.front()), conversions(de->second.front()))
            << number << ": \"" << texts.front() << "\" / \"" << de->second.front() << "\"";
    }
}

// A box with Yes and No answers a question: each text shown with them asks
// one, in both tables (a statement leaves the user guessing what Yes does).
TEST(LanguageTables, EveryTextOfAYesNoBoxAsksAQuestion) {
    const int yesNoTexts[] = {
        kStrSaveChanges, kStrEditorFileChanged, kStrSaveProjectNow, kStrAskReplaceProject, kStrFolderNotEmpty,
        kStrNewProjectFolderInUse, kStrProjectChangedOnDisk, kStrKeepMissingEntries, kStrProfileMismatch,
        kStrDeleteProfileQuestion, kStrApplyProfileQuestion, kStrApplyToCurrentToo, kStrProfileEntriesChanged, kStrProfileEntriesNowName,
        kStrRemoveFileQuestion, kStrCleanQuestion, kStrCleanMp3Question, kStrClnDeleteProjects,
        kStrClnDeleteOpenProject, kStrOverwriteQuestion, kStrRemoveQuestion, kStrRemoveEffectQuestion,
        kStrDeleteQuestion, kStrKeepRecorded, kStrSomeVoicesSilent,
        // The status texts that a step asks with when the user moves on.
        kStrEarlierStepChanged, kStrBrnWavesChanged};
    for (const char* name : {"str_en.lang", "str_de.lang"}) {
        const auto table = tableLines(name);
        for (const int number : yesNoTexts) {
            const auto line = table.find(number);
            ASSERT_NE(line, table.end()) << number << " in " << name;
            EXPECT_NE(line->second.front().find('?'), std::string::npos)
                << name << " " << number << " asks nothing: " << line->second.front();
        }
    }
}

}  // namespace
}  // namespace qvp3
