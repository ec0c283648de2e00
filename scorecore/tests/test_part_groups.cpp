/*
 * Tests the part-group list that the part-list reader fills. add opens a group at a first staff
 * under a number, setLastPart extends every open group to a staff, and stopGroup closes the open
 * groups with that number, so groups follow the staves in reading order. Queries on the closed
 * groups are checked against hand-traced ranges, including reversed, negative and INT_MIN..INT_MAX
 * ranges: middle staff, group ends, innermost group and the staff that names a group. The staff
 * tables that grow with the staves are checked for their per-staff defaults and for free.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "scorecore/part_groups.h"

namespace scorecore {
namespace {

// Closed groups over the given first..last staff ranges, as the part-list reader leaves them.
CScorePartGroupList makeGroups(const std::vector<std::pair<int32_t, int32_t>>& ranges) {
    CScorePartGroupList list;
    int32_t number = 1;
    for (const auto& [first, last] : ranges) {
        // EXPECT rather than ASSERT here, because ASSERT_* only compiles inside functions
        // returning void.
        EXPECT_TRUE(list.add("Group", "Gr.", 1, first, number));
        list.setLastPart(last);
        // Each range gets its own number, so this closes only the group just added and the next
        // setLastPart leaves it alone.
        list.stopGroup(number++);
    }
    return list;
}

TEST(PartGroups, OpenGroupsFollowTheStavesUntilStopped) {
    CScorePartGroupList list;
    ASSERT_TRUE(list.add("Strings", "Str.", 1, 0, 1));
    ASSERT_TRUE(list.add("Violins", "Vl.", 2, 0, 2));
    // Both groups are open, so both take staff 1 as their last staff.
    list.setLastPart(1);
    list.stopGroup(2);
    // Only Strings is still open, so only its last staff moves on to 3.
    list.setLastPart(3);
    list.stopGroup(1);
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.item(0)->lastStaff, 3);
    EXPECT_EQ(list.item(1)->lastStaff, 1);
    EXPECT_EQ(list.item(0)->name, "Strings");
    EXPECT_EQ(list.item(1)->abbreviation, "Vl.");
    EXPECT_EQ(list.item(1)->symbol, 2);
    EXPECT_FALSE(list.item(0)->isOpen());
    // A closed group reports number 0.
    EXPECT_EQ(list.item(0)->getNumber(), 0);
}

TEST(PartGroups, StopGroupClosesEveryOpenGroupWithTheNumber) {
    CScorePartGroupList list;
    ASSERT_TRUE(list.add("A", "", 0, 0, 1));
    // A and B share number 1, so the single stopGroup(1) below closes both.
    ASSERT_TRUE(list.add("B", "", 0, 2, 1));
    ASSERT_TRUE(list.add("C", "", 0, 2, 2));
    list.stopGroup(1);
    EXPECT_FALSE(list.item(0)->isOpen());
    EXPECT_FALSE(list.item(1)->isOpen());
    EXPECT_TRUE(list.item(2)->isOpen());
    EXPECT_EQ(list.item(2)->getNumber(), 2);
    list.stopGroup(0);  // the closed groups now carry number 0, but are not reopened or touched
    EXPECT_TRUE(list.item(2)->isOpen());
}

TEST(PartGroups, MiddleStaff) {
    const CScorePartGroupList list = makeGroups({{2, 5}, {2, 4}, {7, 7}, {0, 9}});
    // The middle is the lower midpoint: 2..5 gives 2 + 3/2 = 3, 2..4 gives 3 and 0..9 gives 4.
    // Indices outside the list give -1.
    EXPECT_EQ(list.middle(0), 3);
    EXPECT_EQ(list.middle(1), 3);
    EXPECT_EQ(list.middle(2), 7);
    EXPECT_EQ(list.middle(3), 4);
    EXPECT_EQ(list.middle(4), -1);
    EXPECT_EQ(list.middle(-1), -1);

    const struct {
        int32_t staff;
        int32_t group;
    } cases[] = {{3, 0}, {7, 2}, {4, 3}, {5, -1}, {-1, -1}};
    // Staff 3 is the middle of both groups 0 and 1, and the first of them is returned; staff 5 is
    // the middle of none.
    for (const auto& c : cases) EXPECT_EQ(list.findByMiddle(c.staff), c.group) << c.staff;
    EXPECT_EQ(CScorePartGroupList().findByMiddle(0), -1);

    const CScorePartGroupList extreme = makeGroups({{INT_MIN, INT_MAX}});
    // The midpoint of INT_MIN and INT_MAX rounds down to -1.
    EXPECT_EQ(extreme.middle(0), -1);  // no overflow in last - first
}

TEST(PartGroups, IsGroupEnd) {
    const CScorePartGroupList list = makeGroups({{1, 3}, {5, 8}});
    const struct {
        int32_t staff;
        bool end;
    } cases[] = {
        {7, false}, {5, false}, {1, false},  // inside a group, not its last staff
        {4, true},  {0, true},  {9, true},   // in no group
        {3, true},  {8, true},
    };
    // A staff ends a group when it is the last staff of some group or lies in no group at all, so
    // the empty list reports an end at every staff.
    for (const auto& c : cases) EXPECT_EQ(list.isGroupEnd(c.staff), c.end) << c.staff;
    EXPECT_TRUE(CScorePartGroupList().isGroupEnd(0));

    // The last staff of an inner group ends a group even inside an outer one.
    const CScorePartGroupList nested = makeGroups({{0, 5}, {0, 2}});
    EXPECT_TRUE(nested.isGroupEnd(2));
    EXPECT_FALSE(nested.isGroupEnd(3));
}

TEST(PartGroups, GroupEndsOfAllStavesAgreeWithIsGroupEnd) {
    // The lists include the empty one, a one-staff group, a reversed range 4..1, a range starting
    // below 0 and one reaching past the ten flags checked.
    const std::vector<std::vector<std::pair<int32_t, int32_t>>> lists = {
        {}, {{1, 3}, {5, 8}}, {{0, 5}, {0, 2}}, {{2, 2}}, {{4, 1}}, {{-3, 2}, {6, 40}}};
    for (const auto& ranges : lists) {
        const CScorePartGroupList list = makeGroups(ranges);
        // Flags start at -1, so an entry that groupEnds leaves unwritten fails the comparison with
        // 1 or 0.
        std::vector<int32_t> flags(10, -1);
        list.groupEnds(flags);
        for (int32_t s = 0; s < 10; ++s) EXPECT_EQ(flags[static_cast<std::size_t>(s)], list.isGroupEnd(s) ? 1 : 0) << s;
    }
}

// A group's names belong to the staves no group inside it holds.
TEST(PartGroups, InnermostGroupAndTheStaffThatNamesAGroup) {
    CScorePartGroupList list;
    ASSERT_TRUE(list.add("Strings", "", 1, 0, 1));
    ASSERT_TRUE(list.add("Violins", "", 1, 0, 2));
    list.setLastPart(1);
    list.stopGroup(2);
    // Number 2 is reused after Violins was closed, so this is a new group that the next
    // stopGroup(2) closes alone.
    ASSERT_TRUE(list.add("Low strings", "", 1, 3, 2));
    list.setLastPart(4);
    list.stopGroup(2);
    list.stopGroup(1);
    ASSERT_TRUE(list.add("Same range, outer", "", 1, 6, 1));
    ASSERT_TRUE(list.add("Same range, inner", "", 2, 6, 2));
    list.setLastPart(7);
    list.stopGroup(2);
    list.stopGroup(1);
    // The groups are 0 at 0..4, 1 at 0..1, 2 at 3..4, and 3 and 4 both at 6..7. Each staff's
    // innermost group is the later-added of the groups holding it, which here is always the nested
    // one; staves 5 and 8 lie in none.
    const struct {
        int32_t staff, innermost;
    } staves[] = {{0, 1}, {1, 1}, {2, 0}, {3, 2}, {4, 2}, {5, -1}, {6, 4}, {7, 4}, {8, -1}};
    for (const auto& c : staves) EXPECT_EQ(list.innermost(c.staff), c.innermost) << c.staff;
    // ownStaff is the first staff whose innermost group is this one. Strings owns only staff 2,
    // and group 3 owns none because group 4 covers its whole range.
    const struct {
        int32_t group, staff;
    } groups[] = {{0, 2}, {1, 0}, {2, 3}, {3, -1}, {4, 6}, {5, -1}, {-1, -1}};
    for (const auto& c : groups) EXPECT_EQ(list.ownStaff(c.group), c.staff) << c.group;
    // For INT_MIN..INT_MAX, the first staff, INT_MIN, is the one owned.
    EXPECT_EQ(makeGroups({{INT_MIN, INT_MAX}}).ownStaff(0), INT_MIN);
}

TEST(PartGroups, AGroupClosedThroughItsAccessorNoLongerFollows) {
    CScorePartGroupList list;
    ASSERT_TRUE(list.add("Choir", "", 1, 0, 1));
    ASSERT_TRUE(list.add("Piano", "", 2, 2, 5));
    list.setLastPart(3);
    // resetNumber closes the group without stopGroup, so the next setLastPart skips it.
    list.item(1)->resetNumber();  // a brace closed by its index
    list.setLastPart(4);
    // No open group carries number 5 any more, so Choir stays open.
    list.stopGroup(5);
    EXPECT_EQ(list.item(0)->lastStaff, 4);
    EXPECT_EQ(list.item(1)->lastStaff, 3);
    EXPECT_TRUE(list.item(0)->isOpen());
}

TEST(PartGroups, ItemAccessAndFree) {
    CScorePartGroupList list = makeGroups({{0, 1}, {2, 3}});
    EXPECT_EQ(list.item(2), nullptr);
    EXPECT_EQ(list.item(-1), nullptr);
    list.item(1)->setNumber(4);
    // open is a public field; resetNumber must clear it as well as the number.
    list.item(1)->open = 1;
    list.item(1)->resetNumber();
    EXPECT_EQ(list.item(1)->getNumber(), 0);
    EXPECT_FALSE(list.item(1)->isOpen());

    // After freeing, the list acts as a new one: empty, every staff a group end, and add works
    // again.
    scFreePartGroupList(list);
    EXPECT_EQ(list.count(), 0);
    EXPECT_TRUE(list.isGroupEnd(0));
    EXPECT_TRUE(list.add("again", "", 0, 0, 1));
}

TEST(PartGroups, StaffTablesGrowWithTheirDefaultsAndFreeEveryArray) {
    CScoreStaffTables tables;
    // grow adds this many staves, and each table gets one entry per staff with its own default.
    ASSERT_TRUE(tables.grow(2));
    tables.transposition()[1] = -2;
    // Later growth keeps the -2 already set and appends defaults.
    ASSERT_TRUE(tables.grow(1));
    EXPECT_EQ(tables.staffCount(), 3);
    EXPECT_EQ(tables.transposition(), (std::vector<int32_t>{0, -2, 0}));
    EXPECT_EQ(tables.lines(), (std::vector<int32_t>{5, 5, 5}));
    EXPECT_EQ(tables.lyricVerses(), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(tables.groupEnd(), (std::vector<int32_t>{1, 1, 1}));
    // A negative count fails and adds nothing.
    EXPECT_FALSE(tables.grow(-1));
    EXPECT_EQ(tables.staffCount(), 3);
    tables.free();
    for (const auto& table : tables.tables) EXPECT_TRUE(table.empty());
}

}  // namespace
}  // namespace scorecore
