// The part groups of a score's part list (brackets and braces joining staves,
// counted as staff indexes), and the per-staff table holder of the document.
#pragma once

#include <array>
#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace scorecore {

struct CScorePartGroup {
    std::string name;
    std::string abbreviation;
    int32_t symbol = 0;
    int32_t firstStaff = 0;
    int32_t lastStaff = 0;
    int32_t reserved = 0;
    int32_t number = 0;
    uint8_t open = 0;  // 1 while the group is open

    bool isOpen() const { return open != 0; }
    int32_t getNumber() const { return number; }
    void setNumber(int32_t value) { number = value; }
    // Closes the group and clears its number, so a later group may reuse it.
    void resetNumber() {
        number = 0;
        open = 0;
    }
};

class CScorePartGroupList {
public:
    CScorePartGroupList() = default;

    // Appends an open group starting at firstStaff (last staff 0 until
    // setLastPart runs); false when memory cannot be had.
    bool add(std::string_view name, std::string_view abbreviation, int32_t symbol,
             int32_t firstStaff, int32_t number);
    // Closes every open group with that number.
    void stopGroup(int32_t number);
    // Every open group now reaches to this staff.
    // Both walk only the groups still open (those add opened), so that a
    // part list of thousands of parts and groups stays linear.
    void setLastPart(int32_t staff);

    // Index of the first group whose middle staff is `staff`; -1 for none.
    int32_t findByMiddle(int32_t staff) const;
    // first + (last - first) / 2 of the group; -1 for an unknown index.
    int32_t middle(int32_t group) const;
    // For the first group whose range first..last holds the staff: whether the
    // staff is the last staff of any group. True when no group holds it.
    bool isGroupEnd(int32_t staff) const;
    // isGroupEnd of every staff from 0 to flags.size() - 1, as 1 or 0, in
    // one pass over the groups.
    void groupEnds(std::vector<int32_t>& flags) const;
    // Index of the innermost group holding the staff: the one of fewest
    // staves, of equal ones the later (opened inside the other); -1 for none.
    int32_t innermost(int32_t staff) const;
    // The first staff of the group that no group inside it holds, whose
    // names are the group's own; -1 when inner groups hold every staff of it
    // or for an unknown index.
    int32_t ownStaff(int32_t group) const;

    int32_t count() const { return static_cast<int32_t>(items_.size()); }
    // The group at that index, or null.
    CScorePartGroup* item(int32_t index);
    const CScorePartGroup* item(int32_t index) const;

    friend void scFreePartGroupList(CScorePartGroupList& list);

private:
    // Runs f on every group still open, in the order they were added; groups
    // closed since (here or through their accessors) leave open_.
    template <class F>
    void forEachOpen(F&& f) {
        std::size_t kept = 0;
        for (const int32_t index : open_) {
            CScorePartGroup& group = items_[static_cast<std::size_t>(index)];
            if (!group.isOpen()) continue;
            f(group);
            if (group.isOpen()) open_[kept++] = index;
        }
        open_.resize(kept);
    }

    std::vector<CScorePartGroup> items_;
    std::vector<int32_t> open_;  // indexes of groups added open; closed ones leave at the next walk
};

// Drops every group; the count becomes 0.
void scFreePartGroupList(CScorePartGroupList& list);

// Four per-staff arrays the document owns beside the part groups: the
// transposition in semitones, the staff-line count, the lyric verses and the
// group-end flag of every staff.
class CScoreStaffTables {
public:
    static constexpr std::size_t kTableCount = 4;
    enum Table : std::size_t { kTransposition, kLines, kLyricVerses, kGroupEnd };

    CScoreStaffTables() = default;  // four empty arrays

    // Starts over with four empty arrays, as a new record has.
    void create() { free(); }
    // Releases every array.
    void free();
    // Appends n staves to every array: no transposition, 5 lines, no verses,
    // a group end. False, with nothing appended, for n < 0 or without memory.
    bool grow(int32_t n);
    int32_t staffCount() const { return static_cast<int32_t>(tables[kTransposition].size()); }

    std::vector<int32_t>& transposition() { return tables[kTransposition]; }
    const std::vector<int32_t>& transposition() const { return tables[kTransposition]; }
    std::vector<int32_t>& lines() { return tables[kLines]; }
    const std::vector<int32_t>& lines() const { return tables[kLines]; }
    std::vector<int32_t>& lyricVerses() { return tables[kLyricVerses]; }
    const std::vector<int32_t>& lyricVerses() const { return tables[kLyricVerses]; }
    std::vector<int32_t>& groupEnd() { return tables[kGroupEnd]; }
    const std::vector<int32_t>& groupEnd() const { return tables[kGroupEnd]; }

    std::array<std::vector<int32_t>, kTableCount> tables;
};

}  // namespace scorecore
