// The sample library's instrument tables: sections into instruments and
// programs, note names, and the lookups of the render host and the pages.
#include <gtest/gtest.h>

#include <string>

#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_audio/instrument_table.h"

namespace qvp3 {
namespace {

// As the table that ships with the library is written: two sections of one
// violin (same VST program), an organ and a piano whose names are cut by
// their own rules, percussion, and a section of garbage values.
const char* const kTable =
    "[Violine;sordino]\r\nvstprogram=40\r\nname=sordino\r\ndefault=55,57/59\r\ncontroler=7=100,11=64\r\n"
    "keyrange=g,e4\r\nreleasesample=Always\r\n"
    "[Violine;legato]\r\nvstprogram=40\r\nname=legato\r\ndefault=60\r\ncontroller=1=20\r\nkeyrange=g,c4\r\n"
    "[Wiener Konzerthaus-Orgel Plenum]\r\nvstprogram=19\r\nkeyrange=C1,c3\r\n"
    "[Klavier Bösendorfer Imperial]\r\nvstprogram=0\r\n"
    "[Set A|Tamburin,hell]\r\nvstprogram=200\r\ndefault=54\r\nkeyrange=f#,f#\r\n"
    "[Pauken]\r\nvstprogram=47\r\ndefault=x,300,-1,41\r\ncontroler=7=,=3,500=1,2=999\r\nkeyrange=H,Q\r\n";

// Writes kTable into a fresh folder before constructing the table, since the constructor reads the
// file from that folder; each test gets its own copy.
class InstrumentTable : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testing::writeBytes(folder_.path() / kQvoTableFile, kTable);
        table_ = CQvoInstrumentTable(folder_.path());
    }
    platform::testing::TempFolder folder_;
    CQvoInstrumentTable table_;
};

TEST_F(InstrumentTable, SectionsBecomeInstrumentsWithTheirPrograms) {
    ASSERT_EQ(table_.instrumentCount(), 5u);
    std::vector<std::string> names;
    for (const QvoListItem& item : table_.FillAllInstrumentsList()) names.push_back(item.text);
    // Items are numbered by position with two digits, and each name is cut from its section name.
    EXPECT_EQ(names, (std::vector<std::string>{"00-Violine", "01-Wiener Konzerthaus-Orgel", "02-Klavier",
                                              "03-Tamburin", "04-Pauken"}));
    const QvoInstrument* violin = table_.GetInstrument(0);
    ASSERT_NE(violin, nullptr);
    EXPECT_EQ(violin->vstProgram, 40);
    EXPECT_TRUE(violin->releaseAlways);
    ASSERT_EQ(violin->programs.size(), 2u) << "same name and VST program: one instrument";
    const QvoProgram& sordino = violin->programs[0];
    EXPECT_EQ(sordino.name, "sordino");
    // default=55,57/59: both comma and slash separate keys, so all three flags are set.
    EXPECT_EQ(sordino.keys[55] + sordino.keys[57] + sordino.keys[59], 3);
    EXPECT_EQ(sordino.controllers[7], 100);
    EXPECT_EQ(sordino.controllers[11], 64);
    EXPECT_EQ(sordino.controllers[1], kQvoControllerUnset);
    // keyrange=g,e4: c is 48 so g is 55; c1 is 60 so c4 is 96 and e4 is 100.
    EXPECT_EQ(sordino.lowKey, 55);
    EXPECT_EQ(sordino.highKey, 100);
    EXPECT_EQ(violin->programs[1].controllers[1], 20) << "\"controller\" when there is no \"controler\"";
    // The organ's section has no name line, so its program is called normal.
    EXPECT_EQ(table_.GetInstrument(1)->programs[0].name, "normal");
    // Values that make no sense are passed over, never stored out of range.
    const QvoProgram& timpani = table_.GetInstrument(4)->programs[0];
    EXPECT_EQ(timpani.keys[41], 1);
    // default=x,300,-1,41: only 41 is a key within 0..127.
    EXPECT_EQ(std::count(timpani.keys.begin(), timpani.keys.end(), 1), 1);
    // Each controller entry is empty, has no number, or is out of range (500, 999), so all 128
    // stay unset.
    EXPECT_EQ(std::count(timpani.controllers.begin(), timpani.controllers.end(), kQvoControllerUnset), 128);
    // keyrange=H,Q: neither is a note name, so there is no low key.
    EXPECT_EQ(timpani.lowKey, -1);
    EXPECT_EQ(table_.GetInstrument(5), nullptr);
    EXPECT_EQ(table_.GetInstrument(-1), nullptr);
}

TEST_F(InstrumentTable, LookupsByNameProgramAndKey) {
    EXPECT_EQ(table_.FindInstrument("violine"), 0);
    EXPECT_EQ(table_.FindInstrument("Violine;pizzicato"), 0) << "by its shortened name";
    EXPECT_EQ(table_.FindInstrument("Bratsche"), -1);
    std::string name;
    EXPECT_EQ(table_.MapProgram(40, &name), 0) << "no map entry: the instrument of that VST program";
    EXPECT_EQ(name, "Violine");
    EXPECT_EQ(table_.MapProgram(128 + 35, &name), 3) << "percussion without a map entry: Tamburin";
    // No instrument uses VST program 5 and no map is set yet, so the name is cleared.
    EXPECT_EQ(table_.MapProgram(5, &name), -1);
    EXPECT_EQ(name, "");
    std::array<QvoMapEntry, kQvoMapSize> map{};
    // Map entries choose instruments by their index.
    map[5] = {2, 0};
    map[kQvoPercussionBase + 54] = {3, 0};
    map[kQvoPercussionBase + 47] = {4, 0};  // "keyrange" of unknown names
    map[kQvoPercussionBase + 48] = {2, 0};  // no "keyrange"
    table_.SetProgramMap(map);
    EXPECT_EQ(table_.MapProgram(5), 2);
    // Tamburin's keyrange f#,f# gives 54.
    EXPECT_EQ(table_.ProgramLowKey(kQvoPercussionBase + 54), 54);
    EXPECT_EQ(table_.ProgramLowKey(kQvoPercussionBase + 61), 54) << "no map entry: the key of Tamburin, which plays it";
    EXPECT_EQ(table_.ProgramLowKey(kQvoPercussionBase + 59), 55) << "no map entry: the key of the instrument that plays it";
    // No usable low key: none (the drum keeps its own key), never 255.
    EXPECT_EQ(table_.ProgramLowKey(kQvoPercussionBase + 47), -1);
    EXPECT_EQ(table_.ProgramLowKey(kQvoPercussionBase + 48), -1);
    EXPECT_EQ(table_.ProgramLowKey(10000), -1);
    // The first instrument with a program whose key flags ("default") name the key.
    EXPECT_EQ(table_.FindInstrumentForKey(57), table_.GetInstrument(0)) << "the violin's first program";
    EXPECT_EQ(table_.FindInstrumentForKey(60), table_.GetInstrument(0)) << "the violin's second program";
    EXPECT_EQ(table_.FindInstrumentForKey(54), table_.GetInstrument(3));
    // 100 is only the violin's high key, not one of its default keys, so no instrument is found.
    EXPECT_EQ(table_.FindInstrumentForKey(100), nullptr);
    EXPECT_EQ(table_.FindInstrumentForKey(-1), nullptr);
    // -1 and 128 fall outside 0..127.
    EXPECT_EQ(table_.FindInstrumentForKey(128), nullptr);
    EXPECT_EQ(table_.GetVstProgram("PAUKEN"), 47) << "no regard to case";
    EXPECT_EQ(table_.GetVstProgram("Tamburin"), 200);
    EXPECT_EQ(table_.GetVstProgram("Violine;sordino"), -1) << "an instrument's name, not a section's";
    EXPECT_EQ(table_.GetVstProgram("Bratsche"), -1);
    // The violin's two sections; index 9 names no instrument.
    EXPECT_EQ(table_.FillProgramList(0).size(), 2u);
    EXPECT_TRUE(table_.FillProgramList(9).empty());
}

TEST(InstrumentTableNames, NoteNamesAndSectionNames) {
    const struct {
        const char* name;
        int key;
    } notes[] = {{"C3", 0}, {"C#3", 1}, {"Db3", 1}, {"B3", 11}, {"C2", 12}, {"C", 36}, {"c", 48}, {"bb", 58},
                 {"c1", 60}, {"c#1", 61}, {"db1", 61}, {"g6", 127}, {"H", -1}, {"", -1}, {"c7", -1}};
    // Upper case counts down by octaves from C at 36 (C2 is 12, C3 is 0) and lower case up from c
    // at 48 (c1 is 60, g6 is 48+72+7=127); c7 would be 132 and is refused.
    for (const auto& n : notes) EXPECT_EQ(CQvoInstrumentTable::noteKey(n.name), n.key) << n.name;
    // The four cases show different cuts: a last word dropped, everything after the first word
    // dropped, the part between | and ; kept, and the part before a comma kept.
    EXPECT_EQ(CQvoInstrumentTable::sectionInstrumentName("Wiener Konzerthaus-Orgel Plenum"), "Wiener Konzerthaus-Orgel");
    EXPECT_EQ(CQvoInstrumentTable::sectionInstrumentName("Klavier Bösendorfer Imperial"), "Klavier");
    EXPECT_EQ(CQvoInstrumentTable::sectionInstrumentName("Set|Flöte;flatterzunge,leise"), "Flöte");
    EXPECT_EQ(CQvoInstrumentTable::sectionInstrumentName("Harfe,glissando"), "Harfe");
}

TEST(InstrumentTableNames, AMissingFileLeavesAnEmptyTable) {
    platform::testing::TempFolder folder;
    // With no table file in the folder the table stays empty and lookups answer -1.
    CQvoInstrumentTable table(folder.path());
    EXPECT_EQ(table.instrumentCount(), 0u);
    EXPECT_EQ(table.MapProgram(0), -1);
    EXPECT_EQ(table.MapProgram(200), -1);
    EXPECT_TRUE(table.FillInstrumentList().empty());
}

}  // namespace
}  // namespace qvp3

namespace qvp3 {
namespace {

// The table that ships beside the program.
TEST(InstrumentTableNames, TheShippedTableReads) {
    // The fixture folder need not exist: the path is resolved by its text.
    const std::filesystem::path data =
        (std::filesystem::path(QVP3_TEST_DATA_DIR) / ".." / ".." / ".." / ".." / "data").lexically_normal();
    CQvoInstrumentTable table(data);
    ASSERT_GT(table.instrumentCount(), 10u);
    std::string name;
    EXPECT_GE(table.MapProgram(40, &name), 0);
    EXPECT_EQ(name, "Violine");
    // VST program 40 is the violin here too, and its two sections make one instrument.
    EXPECT_EQ(table.GetInstrument(table.MapProgram(40))->programs.size(), 2u);
    // A drum without a map entry: the instrument whose key table holds its key.
    const struct {
        int key;
        const char* instrument;
    } drums[] = {{35, "Große Trommel"}, {36, "Große Trommel"}, {38, "Kleine Trommel"}, {40, "Kleine Trommel"},
                 {49, "Becken"},        {81, "Triangel"},      {54, "Tamburin"},       {39, "Tamburin"}};
    for (const auto& d : drums) {
        // Each drum key, offset by kQvoPercussionBase and with no map set, must land on the named
        // instrument.
        EXPECT_GE(table.MapProgram(kQvoPercussionBase + d.key, &name), 0);
        EXPECT_EQ(name, d.instrument) << "key " << d.key;
    }
    EXPECT_GE(table.FindInstrument("Flöte"), 0) << "names in the Windows code page read as text";
    EXPECT_NE(table.FindInstrumentForKey(38), nullptr);
    EXPECT_GE(table.GetVstProgram("Violine"), 0);
}

}  // namespace
}  // namespace qvp3
