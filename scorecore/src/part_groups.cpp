/*
 * Keeps a score's part groups, each a staff range with a name, abbreviation, symbol and number,
 * and answers range questions over them: where groups end, the narrowest group holding a staff, a
 * group's middle staff and the first staff it owns. add records each new group in open_ as well,
 * and stopGroup and setLastPart act on groups through forEachOpen. CScoreStaffTables keeps
 * per-staff arrays that grow together.
 */
#include "scorecore/part_groups.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

namespace scorecore {

bool CScorePartGroupList::add(std::string_view name, std::string_view abbreviation,
                              int32_t symbol, int32_t firstStaff, int32_t number) {
    try {
        CScorePartGroup group;
        group.name = name;
        group.abbreviation = abbreviation;
        group.symbol = symbol;
        group.firstStaff = firstStaff;
        group.number = number;
        group.open = 1;
        // Reserving open_ before the group goes in means the push_back after it cannot fail, so
        // items_ and open_ stay in step.
        open_.reserve(open_.size() + 1);
        items_.push_back(std::move(group));
    } catch (const std::bad_alloc&) {
        return false;
    }
    open_.push_back(count() - 1);
    return true;
}

void CScorePartGroupList::stopGroup(int32_t number) {
    forEachOpen([number](CScorePartGroup& group) {
        if (group.number == number) group.resetNumber();
    });
}

void CScorePartGroupList::setLastPart(int32_t staff) {
    forEachOpen([staff](CScorePartGroup& group) { group.lastStaff = staff; });
}

// Example: staves 2 to 7 give 2 + 5 / 2 = 4; a bad index gives -1.
int32_t CScorePartGroupList::middle(int32_t group) const {
    const CScorePartGroup* g = item(group);
    if (!g) return -1;
    // The middle lies between first and last, so only the difference needs the wider type.
    const int64_t diff = int64_t{g->lastStaff} - g->firstStaff;
    return static_cast<int32_t>(g->firstStaff + diff / 2);
}

int32_t CScorePartGroupList::findByMiddle(int32_t staff) const {
    for (int32_t i = 0; i < count(); ++i) {
        if (middle(i) == staff) return i;
    }
    return -1;
}

// A staff counts as an end when no group holds it or some group's last staff is it.
bool CScorePartGroupList::isGroupEnd(int32_t staff) const {
    const auto holds = [staff](const CScorePartGroup& g) {
        return g.firstStaff <= staff && staff <= g.lastStaff;
    };
    if (std::none_of(items_.begin(), items_.end(), holds)) return true;
    return std::any_of(items_.begin(), items_.end(),
                       [staff](const CScorePartGroup& g) { return g.lastStaff == staff; });
}

// Computes isGroupEnd for staves 0 to flags.size() - 1 in one pass with a difference array.
// Example: groups 1..3 and 2..2 over 5 staves give flags 1, 0, 1, 1, 1.
void CScorePartGroupList::groupEnds(std::vector<int32_t>& flags) const {
    const auto n = static_cast<int64_t>(flags.size());
    // Groups starting at a staff, less those ended before it, summed as the
    // staves go: a staff no group holds counts none.
    std::vector<int32_t> opened(flags.size() + 1, 0);
    std::vector<uint8_t> last(flags.size(), 0);
    for (const CScorePartGroup& g : items_) {
        if (g.lastStaff >= 0 && g.lastStaff < n) last[static_cast<std::size_t>(g.lastStaff)] = 1;
        // Ranges are clipped to the flags, so to + 1 is at most n and fits opened.
        const int64_t from = std::max<int64_t>(g.firstStaff, 0);
        const int64_t to = std::min<int64_t>(g.lastStaff, n - 1);
        if (from > to) continue;
        ++opened[static_cast<std::size_t>(from)];
        --opened[static_cast<std::size_t>(to) + 1];
    }
    int32_t holding = 0;
    for (std::size_t s = 0; s < flags.size(); ++s) {
        holding += opened[s];
        flags[s] = holding == 0 || last[s] != 0 ? 1 : 0;
    }
}

int32_t CScorePartGroupList::innermost(int32_t staff) const {
    int32_t found = -1;
    int64_t narrowest = 0;
    for (int32_t i = 0; i < count(); ++i) {
        const CScorePartGroup& g = items_[static_cast<std::size_t>(i)];
        if (g.firstStaff > staff || staff > g.lastStaff) continue;
        const int64_t width = int64_t{g.lastStaff} - g.firstStaff;
        // Using <= lets a later group of equal width win the tie.
        if (found < 0 || width <= narrowest) {
            found = i;
            narrowest = width;
        }
    }
    return found;
}

// Returns the lowest staff of the group where it is innermost, or -1 when every staff of it has a
// narrower group, or a later one as narrow, as innermost.
int32_t CScorePartGroupList::ownStaff(int32_t group) const {
    const CScorePartGroup* g = item(group);
    if (g == nullptr) return -1;
    // Which group is innermost changes only where a group begins or after one
    // ends: those staves are the only ones to try.
    int32_t found = -1;
    const auto consider = [&](int64_t staff) {
        if (staff < g->firstStaff || staff > g->lastStaff || (found >= 0 && staff >= found)) return;
        if (innermost(static_cast<int32_t>(staff)) == group) found = static_cast<int32_t>(staff);
    };
    consider(g->firstStaff);
    for (const CScorePartGroup& other : items_) {
        consider(other.firstStaff);
        // Widened so that a last staff of INT32_MAX does not overflow.
        consider(int64_t{other.lastStaff} + 1);
    }
    return found;
}

CScorePartGroup* CScorePartGroupList::item(int32_t index) {
    return const_cast<CScorePartGroup*>(std::as_const(*this).item(index));
}

const CScorePartGroup* CScorePartGroupList::item(int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return nullptr;
    return &items_[static_cast<std::size_t>(index)];
}

void scFreePartGroupList(CScorePartGroupList& list) {
    std::vector<CScorePartGroup>().swap(list.items_);
    std::vector<int32_t>().swap(list.open_);
}

void CScoreStaffTables::free() {
    for (std::vector<int32_t>& table : tables) std::vector<int32_t>().swap(table);
}

// The new length comes from the transposition table alone; new rows get transposition 0, 5 lines,
// no lyric verses and a group end.
bool CScoreStaffTables::grow(int32_t n) {
    if (n < 0) return false;
    const std::size_t size = tables[kTransposition].size() + static_cast<std::size_t>(n);
    try {
        // Room first, so that a failure leaves every array as it was.
        for (std::vector<int32_t>& table : tables) table.reserve(size);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    // These resizes stay within the reserved capacity, so they cannot throw.
    tables[kTransposition].resize(size, 0);
    tables[kLines].resize(size, 5);
    tables[kLyricVerses].resize(size, 0);
    tables[kGroupEnd].resize(size, 1);
    return true;
}

}  // namespace scorecore
