// Standard MIDI file events into MFX events: note pairing, RPN/NRPN and
// bank-select folding, system-exclusive messages.
#include "qvp3_audio/mfx_loader.h"

#include <algorithm>

namespace qvp3 {
namespace {

// Maximum tick gap between a data-entry event and a later CC 38 that MergeValueLsb folds into it.
constexpr int kLsbMergeWindow = 120;  // ticks
// How far back, in ticks, ProgramChange looks for a patch event whose program of 100 or more
// serves as the bank.
constexpr int kPatchBankWindow = 15;
// How far back, in ticks, ProgramChange looks for CC 0 and CC 32 bank selects.
constexpr int kControllerBankWindow = 480;
// An increment that would reach this value is ignored, so CC 96 steps stop at 16382.
constexpr int kParamValueMax = 16383;

// mfxIsResetMessage recognises only these exact messages, requiring equal length and every byte to
// match. Any other sysex clears onlyResets_.
constexpr std::array<std::uint8_t, 6> kGmReset = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
constexpr std::array<std::uint8_t, 9> kXgReset = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
constexpr std::array<std::uint8_t, 11> kGsReset = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
constexpr std::array<std::uint8_t, 11> kGsSystemReset = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x00,
                                                         0x00, 0x7F, 0x00, 0x01, 0xF7};

template <std::size_t N>
bool same(std::span<const std::uint8_t> message, const std::array<std::uint8_t, N>& reset) {
    return message.size() == N && std::equal(reset.begin(), reset.end(), message.begin());
}

// Keeps the low 7 bits; for example, 200 becomes 72.
std::uint8_t dataByte(int value) { return static_cast<std::uint8_t>(value & 0x7F); }

}  // namespace

bool mfxIsResetMessage(std::span<const std::uint8_t> message) {
    return same(message, kGmReset) || same(message, kXgReset) || same(message, kGsReset) ||
           same(message, kGsSystemReset);
}

CMfxLoader::CMfxLoader(CMfxSeq& seq, bool oneTrackPerChannel) : seq_(seq), byChannel_(oneTrackPerChannel) {
    // Every open-note chain head and tail starts as kNone.
    for (auto& keys : open_) keys.fill(kNone);
    for (auto& keys : openLast_) keys.fill(kNone);
}

CMfxTrack* CMfxLoader::TrackFor(int fileTrack, std::uint8_t status) {
    // In per-channel mode the key is the low nibble of status (0..15); otherwise it is the file
    // track number, with negative numbers clamped to 0.
    int key = byChannel_ ? (status & 0x0F) : fileTrack;
    if (key > 15 && byChannel_) return nullptr;
    key = std::max(key, 0);
    CMfxTrack* track = seq_.GetTrack(key, true);
    track->key = key;
    return track;
}

// earliest_ holds the smallest time of any appended event.
void CMfxLoader::Track(const CMfxEvent& event) { earliest_ = std::min(earliest_, event.time); }

void CMfxLoader::Append(CMfxTrack& track, CMfxEvent event) {
    Track(event);
    track.events.push_back(std::move(event));
}

// ---- note pairing

void CMfxLoader::NoteOn(CMfxTrack& track, std::int32_t time, int channel, int key, int velocity) {
    // Each note is appended at once. While a note is open, its duration field holds the index of
    // the next open note with the same channel and key. These links form a first-in, first-out
    // chain, with its head in open_ and its tail in openLast_.
    channel &= 0x0F;
    key &= 0x7F;
    CMfxEvent note(kMfxNote);
    note.time = time;
    note.channel = static_cast<std::uint8_t>(channel);
    note.setKey(static_cast<std::uint8_t>(key));
    note.setVelocity(dataByte(velocity));
    note.setDuration(kNone);  // end of the chain of open notes of this key
    const auto index = static_cast<std::uint32_t>(track.events.size());
    Append(track, std::move(note));
    std::uint32_t& head = open_[static_cast<std::size_t>(channel)][static_cast<std::size_t>(key)];
    std::uint32_t& last = openLast_[static_cast<std::size_t>(channel)][static_cast<std::size_t>(key)];
    // A new chain starts when none is open, or when the channel's open notes belong to another
    // track; otherwise the note is linked after the current tail.
    if (head == kNone || noteTrack_[static_cast<std::size_t>(channel)] != &track) {
        head = index;
    } else {
        track.events[last].setDuration(index);
    }
    last = index;
    noteTrack_[static_cast<std::size_t>(channel)] = &track;
    ++openCount_;
}

void CMfxLoader::NoteOff(CMfxTrack& track, std::int32_t time, int channel, int key, int releaseVelocity) {
    channel &= 0x0F;
    key &= 0x7F;
    std::uint32_t& head = open_[static_cast<std::size_t>(channel)][static_cast<std::size_t>(key)];
    // A note-off with no open note, or for a channel whose open notes belong to another track, is
    // ignored.
    if (head == kNone || noteTrack_[static_cast<std::size_t>(channel)] != &track) return;
    CMfxEvent& note = track.events[head];
    head = note.duration();  // the next open note of the key, or none
    // The oldest open note closes first, and a negative length is clamped to 0. For example, a
    // note on at 100 and off at 340 gets duration 240.
    note.setDuration(static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{time} - note.time, 0)));
    note.setByteAt(2, dataByte(releaseVelocity));
    --openCount_;
}

void CMfxLoader::CloseChannel(CMfxTrack& track, int channel, std::int32_t time) {
    // NoteOff repeats for each key until its chain is empty, so stacked notes of one key all end
    // at the given time.
    for (int key = 0; key < 128; ++key)
        while (open_[static_cast<std::size_t>(channel & 0x0F)][static_cast<std::size_t>(key)] != kNone &&
               noteTrack_[static_cast<std::size_t>(channel & 0x0F)] == &track)
            NoteOff(track, time, channel, key);
}

void CMfxLoader::CloseAll(CMfxTrack& track, std::int32_t time) {
    // Closes notes on every channel, but only on channels whose open notes belong to this track.
    for (int channel = 0; channel < 16; ++channel) CloseChannel(track, channel, time);
}

// Erasing an event shifts later indices down by one, so every chain link, head and tail held for
// this track is renumbered. For example, erasing index 3 turns a link to 5 into 4, leaves 2 alone,
// and keeps kNone as kNone.
void CMfxLoader::Erase(CMfxTrack& track, std::size_t index) {
    const auto removed = static_cast<std::uint32_t>(index);
    const auto moved = [removed](std::uint32_t at) { return at != kNone && at > removed ? at - 1 : at; };
    for (std::size_t channel = 0; channel < 16; ++channel) {
        if (noteTrack_[channel] != &track) continue;
        for (std::size_t key = 0; key < 128; ++key) {
            std::uint32_t& head = open_[channel][key];
            // The links inside a chain are rewritten before the head that leads to them.
            for (std::uint32_t at = head; at != kNone;) {
                // next is read before the rewrite, so the walk follows the old indices, which
                // still match the vector until the erase below.
                const std::uint32_t next = track.events[at].duration();
                track.events[at].setDuration(moved(next));
                at = next;
            }
            head = moved(head);
            openLast_[channel][key] = moved(openLast_[channel][key]);
        }
    }
    track.events.erase(track.events.begin() + static_cast<std::ptrdiff_t>(index));
}

// ---- controllers

void CMfxLoader::ParamEvent(CMfxTrack& track, std::int32_t time, int channel, const ParamState& state) {
    CMfxEvent e(state.mode == ParamMode::Rpn ? kMfxRpn : kMfxNrpn);
    e.time = time;
    e.channel = static_cast<std::uint8_t>(channel);
    // Number and value are 14-bit pairs: parameter MSB 0 with LSB 7 gives number 7, and value MSB
    // 64 with LSB 0 gives 8192.
    e.SetNumber(static_cast<std::uint16_t>(state.paramMsb * 128 + state.paramLsb));
    e.SetValue(static_cast<std::uint16_t>(state.valueMsb * 128 + state.valueLsb));
    Append(track, std::move(e));
}

bool CMfxLoader::MergeValueLsb(CMfxTrack& track, std::int32_t time, int channel, const ParamState& state) {
    if (track.events.empty()) return false;
    CMfxEvent& last = track.events.back();
    const MfxEventType kind = state.mode == ParamMode::Rpn ? kMfxRpn : kMfxNrpn;
    // CC 38 folds into the last event instead of adding one only when that event has the same
    // kind, channel and parameter, still has LSB 0, and lies within kLsbMergeWindow ticks.
    if (last.type != kind || last.channel != channel ||
        last.GetNumber() != state.paramMsb * 128 + state.paramLsb || last.GetValue() != state.valueMsb * 128 ||
        std::int64_t{time} - last.time > kLsbMergeWindow)
        return false;
    last.SetValue(static_cast<std::uint16_t>(state.valueMsb * 128 + state.valueLsb));
    return true;
}

void CMfxLoader::Controller(CMfxTrack& track, std::int32_t time, int channel, int number, int value) {
    channel &= 0x0F;
    value &= 0x7F;
    ParamState& s = params_[static_cast<std::size_t>(channel)];
    // CC 101 and 99 set the parameter MSB and clear its LSB. CC 100 and 98 set the LSB, and they
    // zero the MSB when the mode switches between RPN and NRPN. Every selection resets the value
    // to 0.
    const auto select = [&s, value](ParamMode mode, bool lsb) {
        if (!lsb || s.mode != mode) s.paramMsb = lsb ? 0 : value;
        s.mode = mode;
        if (lsb) s.paramLsb = value;
        if (!lsb) s.paramLsb = 0;
        s.valueMsb = s.valueLsb = 0;
    };
    switch (number) {
    case 101: select(ParamMode::Rpn, false); return;
    case 100: select(ParamMode::Rpn, true); return;
    case 99: select(ParamMode::Nrpn, false); return;
    case 98: select(ParamMode::Nrpn, true); return;
    default: break;
    }
    // Data entry applies only after an RPN or NRPN has been selected on the channel; otherwise
    // these controllers pass through as plain ones. CC 6 sets the MSB and clears the LSB, CC 38
    // sets the LSB, and CC 96/97 step the combined value. For example, MSB 2 followed by CC 38
    // with value 5 gives 261.
    if (s.mode != ParamMode::None && (number == 6 || number == 38 || number == 96 || number == 97)) {
        const int current = s.valueMsb * 128 + s.valueLsb;
        int next = current;
        if (number == 6) next = value * 128;
        if (number == 38) next = s.valueMsb * 128 + value;
        if (number == 96 && current + 1 >= kParamValueMax) return;
        if (number == 96) next = current + 1;
        // A decrement at 0 is ignored.
        if (number == 97 && current == 0) return;
        if (number == 97) next = current - 1;
        s.valueMsb = next / 128;
        s.valueLsb = next % 128;
        // Only CC 38 may merge; CC 6 and the increments always add a new event.
        if (number == 38 && MergeValueLsb(track, time, channel, s)) return;
        ParamEvent(track, time, channel, s);
        return;
    }
    CMfxEvent e(kMfxControl);
    e.time = time;
    e.channel = static_cast<std::uint8_t>(channel);
    // Other controllers, including the CC 0 and CC 32 bank selects, stay as plain events for
    // ProgramChange to find later.
    e.SetNumber(static_cast<std::uint16_t>(number & 0x7F));
    e.SetValue(static_cast<std::uint16_t>(value));
    Append(track, std::move(e));
}

// ---- bank select

int CMfxLoader::FindBack(const CMfxTrack& track, std::int32_t time, int window, int channel, MfxEventType type,
                         int number) const {
    // Scans backwards and stops at the first event more than window ticks older, returning the
    // newest match or -1. Patch matches need program 100 or more and ignore number.
    for (std::size_t i = track.events.size(); i-- > 0;) {
        const CMfxEvent& e = track.events[i];
        if (std::int64_t{time} - e.time > window) break;
        if (e.channel != channel || e.type != type) continue;
        if (type == kMfxPatch && e.program() >= 100) return static_cast<int>(i);
        if (type == kMfxControl && e.GetNumber() == number) return static_cast<int>(i);
    }
    return -1;
}

void CMfxLoader::ProgramChange(CMfxTrack& track, std::int32_t time, int channel, int program) {
    channel &= 0x0F;
    int bank = -1;
    std::uint8_t method = kBankSelectCc0Cc32;
    // A recent patch with program 100 or more gives the bank as program minus 100 and is removed;
    // for example, program 103 gives bank 3.
    if (const int patch = FindBack(track, time, kPatchBankWindow, channel, kMfxPatch, 0); patch >= 0) {
        bank = track.events[static_cast<std::size_t>(patch)].program() - 100;
        method = kBankSelectPatch100;
        Erase(track, static_cast<std::size_t>(patch));
    } else {
        // The LSB is erased before the MSB is searched, so the MSB index already reflects the
        // shift caused by that erase.
        const int lsb = FindBack(track, time, kControllerBankWindow, channel, kMfxControl, 32);
        const int lsbValue = lsb >= 0 ? track.events[static_cast<std::size_t>(lsb)].GetValue() : 0;
        if (lsb >= 0) Erase(track, static_cast<std::size_t>(lsb));
        const int msb = FindBack(track, time, kControllerBankWindow, channel, kMfxControl, 0);
        const int msbValue = msb >= 0 ? track.events[static_cast<std::size_t>(msb)].GetValue() : 0;
        if (msb >= 0) Erase(track, static_cast<std::size_t>(msb));
        if (msb >= 0 && lsb >= 0) {
            // With both selects present, MSB 1 and LSB 2 give bank 130. With no bank select found,
            // bank stays -1.
            bank = msbValue * 128 + lsbValue;
            method = kBankSelectCc0Cc32;
        } else if (msb >= 0) {
            bank = msbValue;
            method = kBankSelectCc0;
        } else if (lsb >= 0) {
            bank = lsbValue;
            method = kBankSelectCc32;
        }
    }
    CMfxEvent e(kMfxPatch);
    e.time = time;
    e.channel = static_cast<std::uint8_t>(channel);
    e.setPatch(dataByte(program), method, static_cast<std::int16_t>(bank));
    Append(track, std::move(e));
}

// ---- system exclusive

HRESULT CMfxLoader::SysEx(CMfxTrack& track, std::int32_t time, std::span<const std::uint8_t> message) {
    CMfxEvent e(kMfxSysx);
    e.time = time;
    // Checks that the 32-bit length plus the buffer header cannot overflow. An SetBuffer failure
    // is returned without appending the event.
    if (message.size() > UINT32_MAX - kMfxBufferHeaderSize) return E_OUTOFMEMORY;
    if (const HRESULT hr = e.SetBuffer(message.data(), static_cast<std::uint32_t>(message.size())); hr != S_OK)
        return hr;
    // onlyResets_ turns false on the first sysex that is not an exact reset and is never set back
    // to true here.
    if (!mfxIsResetMessage(message)) onlyResets_ = false;
    Append(track, std::move(e));
    return S_OK;
}

}  // namespace qvp3
