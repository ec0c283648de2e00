// The sample player's setup as a project entry keeps it.
#include "qvp3_audio/sampler_setup.h"

#include <algorithm>

#include "platform/text.h"

namespace qvp3 {
namespace {

// At most 255 characters, so that the terminator fits; a surrogate pair is never split.
std::u16string storedName(std::u16string_view name) {
    std::size_t length = std::min(name.size(), kSamplerNameChars - 1);
    if (length < name.size() && length > 0 && name[length - 1] >= 0xD800 && name[length - 1] <= 0xDBFF) --length;
    const std::size_t end = std::min(name.find(u'\0'), length);
    return std::u16string(name.substr(0, end));
}

}  // namespace

SamplerSetup samplerSetupFromEntry(const ProjectEntry& entry) {
    SamplerSetup setup;
    setup.name = storedName(platform::utf8ToUtf16(entry.samplerSetupName));
    setup.isVstChunk = entry.samplerSetupType != 0 ? 1 : 0;
    setup.data = entry.samplerSetup;
    return setup;
}

void samplerSetupToEntry(const SamplerSetup& setup, ProjectEntry& entry) {
    entry.samplerSetupName = platform::utf16ToUtf8(storedName(setup.name));
    entry.samplerSetupType = setup.isVstChunk != 0 ? 1 : 0;
    entry.samplerSetup = setup.data;
}

}  // namespace qvp3
