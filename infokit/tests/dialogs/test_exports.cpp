// The library's C exports, as a host binds them by name.
#include <gtest/gtest.h>

#include <string>

#include "infokit/infokit.h"

namespace {

TEST(InfoKitExports, PublicStringsInTheChosenLanguage) {
    ikWChar wide[INFOKIT_STRING_CHARS];
    char narrow[INFOKIT_STRING_CHARS];
    // setlanguage answers with the code it took, and that code stays in force for every later
    // getdllstring and getdllstringW call; code 1 brings the German texts checked below.
    EXPECT_EQ(setlanguage(1), 1);
    ASSERT_TRUE(getdllstringW(501, wide));
    EXPECT_EQ(std::u16string(wide), u"Fertigstellen");
    ASSERT_TRUE(getdllstring(513, narrow));
    EXPECT_STREQ(narrow, "<unbekannt>");
    setlanguage(12);  // English texts
    ASSERT_TRUE(getdllstring(501, narrow));
    EXPECT_STREQ(narrow, "Finish");
    // Each of these numbers has no text and must be refused while English is set; the streamed
    // number names the one that failed.
    for (int32_t number : {530, 549, 499, 554, 1501, -1}) {
        EXPECT_FALSE(getdllstring(number, narrow)) << number;
    }
    // A null buffer makes the call fail rather than be written to.
    EXPECT_FALSE(getdllstring(501, nullptr));
}

// Every language code through the exports, with a text each block keeps at
// another offset: Czech 552, Polish 501, French all of them.
TEST(InfoKitExports, PublicStringsOfEveryLanguage) {
    // Codes 0, 5, 6, 10, 12 and the unknown 42 all expect the English texts, so a code without
    // texts of its own falls back to English instead of failing.
    struct Row {
        int32_t language;
        const char16_t* finish;  // 501
        const char16_t* newer;   // 552
    };
    const Row rows[] = {
        {0, u"Finish", u"The back-up version is newer. Restoring is not possible."},
        {1, u"Fertigstellen", u"Die gesicherte Version ist neuer. Eine Wiederherstellung ist nicht möglich."},
        {3, u"Valmis", u"Varmuuskopio on uudempi. Palautus ei ole mahdollista."},
        {4, u"Slutför", u"Säkerhetskopian är nyare. Det går inte att återställa."},
        {5, u"Finish", u"The back-up version is newer. Restoring is not possible."},
        {6, u"Finish", u"The back-up version is newer. Restoring is not possible."},
        {7, u"Voltooien", u"De reservekopie is nieuwer. Herstellen is niet mogelijk."},
        {8, u"Dokončit", u"Záloha je novější. Obnovení není možné."},
        {9, u"Zakończ", u"Kopia zapasowa jest nowsza. Przywrócenie nie jest możliwe."},
        {10, u"Finish", u"The back-up version is newer. Restoring is not possible."},
        {11, u"Terminer", u"La version sauvegardée est plus récente. La restauration est impossible."},
        {12, u"Finish", u"The back-up version is newer. Restoring is not possible."},
        {42, u"Finish", u"The back-up version is newer. Restoring is not possible."},
    };
    ikWChar wide[INFOKIT_STRING_CHARS];
    for (const Row& row : rows) {
        SCOPED_TRACE(row.language);
        // Even 42 is echoed back, so the return value does not tell the caller whether the code
        // has texts of its own.
        EXPECT_EQ(setlanguage(row.language), row.language);
        ASSERT_TRUE(getdllstringW(501, wide));
        EXPECT_EQ(std::u16string(wide), row.finish);
        ASSERT_TRUE(getdllstringW(552, wide));
        EXPECT_EQ(std::u16string(wide), row.newer);
        // 530 stays refused in every language, not only in English.
        EXPECT_FALSE(getdllstringW(530, wide));
    }
    // Language 0 is set back because the choice is process-wide, so tests that run later start
    // from the English texts.
    setlanguage(0);
}

TEST(InfoKitExports, ProductRowAndProgramName) {
    // The buffer starts as "x", so a getprogramname that reported true without writing would fail
    // the comparison below.
    char name[INFOKIT_STRING_CHARS] = "x";
    EXPECT_TRUE(setprogindex(0));
    // 52 and -1 are refused, and the refused calls leave row 0 selected, which getprogramname then
    // shows.
    EXPECT_FALSE(setprogindex(52));
    EXPECT_FALSE(setprogindex(-1));
    ASSERT_TRUE(getprogramname(name));
    EXPECT_STREQ(name, "Tavrena Orvendo");  // the selection stayed
    int owner = 0;
    // setmainwindow hands back the pointer it was given, whether a real address or null.
    EXPECT_EQ(setmainwindow(&owner), &owner);
    EXPECT_EQ(setmainwindow(nullptr), nullptr);
}

TEST(InfoKitExports, ApplicationVariablesBothForms) {
    ikWChar wide[INFOKIT_APPVAR_VALUE_CHARS];
    char narrow[INFOKIT_APPVAR_VALUE_CHARS];
    // Nothing has been added yet, so any lookup fails.
    EXPECT_FALSE(appvar_get("Anything", narrow));  // the list is empty
    EXPECT_TRUE(appvar_addW(u"ProjectFolder", u"/home/anna/Übungen"));
    // The name differs from the first only in case and the add still reports true, yet the reads
    // below return the first value: names compare without case and the value stored first is kept.
    EXPECT_TRUE(appvar_add("projectfolder", "second"));
    EXPECT_FALSE(appvar_add(nullptr, "x"));
    EXPECT_FALSE(appvar_addW(u"x", nullptr));
    ASSERT_TRUE(appvar_get("PROJECTFOLDER", narrow));
    EXPECT_STREQ(narrow, "/home/anna/Übungen");
    ASSERT_TRUE(appvar_getW(u"ProjectFolder", wide));
    EXPECT_EQ(std::u16string(wide), u"/home/anna/Übungen");
    // A name that is only a prefix of a stored name does not match.
    EXPECT_FALSE(appvar_get("Project", narrow));
    EXPECT_FALSE(appvar_get(nullptr, narrow));
    EXPECT_FALSE(appvar_get("projectfolder", nullptr));
    // A value longer than the buffer is cut at the field and terminated.
    const std::string longValue(400, 'v');
    EXPECT_TRUE(appvar_add("Long", longValue.c_str()));
    ASSERT_TRUE(appvar_get("long", narrow));
    // The 400 characters come back as 259 in the narrow buffer, with the terminator after them.
    EXPECT_EQ(std::string(narrow).size(), 259u);
}

TEST(InfoKitExports, UpdateValuesWithoutWindows) {
    char buffer[INFOKIT_PATH_CHARS];
    ASSERT_TRUE(uplift_getbackupdirname(buffer));
    EXPECT_STREQ(buffer, "-Backup-");
    ASSERT_TRUE(uplift_getbackinipath(buffer));
    // The ini file lies inside the backup folder whose name the previous call returned.
    EXPECT_TRUE(std::string(buffer).ends_with("/-Backup-/Tavrena-software-Backup.ini"));
    EXPECT_FALSE(uplift_setFreq(5));
    // An address of 2049 characters is refused, while the short one in the wide form is taken.
    EXPECT_FALSE(uplift_setserverurl(std::string(2049, 'h').c_str()));
    EXPECT_TRUE(uplift_setserverurlW(u"http://127.0.0.1:9/none"));
    EXPECT_FALSE(uplift_getbackup(nullptr));
}

}  // namespace
