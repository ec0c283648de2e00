// Program and bank files with random damage: whatever they hold, reading ends
// with an answer, never touches a byte outside the file (the sanitizer build
// checks every access), and a file that is accepted can be used in full; and
// parameter values that no plug-in may be given.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fx_test_support.h"
#include "platform_testing/file_bytes.h"
#include "platform_testing/temp_folder.h"
#include "qvp3_audio/fx_bank.h"
#include "qvp3_audio/fx_program.h"

namespace qvp3 {
namespace {

namespace fs = std::filesystem;
using platform::testing::readBytes;
using platform::testing::TempFolder;
using platform::testing::writeBytes;
using testing::bankHead;
using testing::FakePlugIn;
using testing::FxBytes;
using testing::programRecord;

// Each round reads two files; the sanitizer build is several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kMutationRounds = 2000;
#else
// The closing checks scale with this: with 6000 rounds, more than 600 accepted and more than 3000
// refused answers are needed out of 12000.
constexpr int kMutationRounds = 6000;
#endif

// Four valid images, one of each kind: a bank of three parameter records (the last with a
// 28-character name that fills its field), a chunk bank, a parameter program and a chunk program;
// each round damages a copy of one.
std::vector<std::string> fixtures() {
    const std::string chunkProgram = FxBytes()
                                         .tag("CcnK").be32(0).tag("FPCh").be32(1).be32(testing::kFakeId)
                                         .be32(testing::kFakeVersion).be32(4).name("Chunky")
                                         .be32(10).raw("0123456789")
                                         .sized().str();
    return {
        bankHead("FxBk", 3)
            .add(programRecord("One", {0.1f, 0.2f, 0.3f, 0.4f}))
            .add(programRecord("Two", {0.5f, 0.6f}))
            .add(programRecord(std::string(28, 'T'), {0.7f, 0.8f, 0.9f}))
            .sized().str(),
        bankHead("FBCh", 3).be32(16).raw("opaque bank data").sized().str(),
        programRecord("Lead", {0.25f, 0.625f, 1.0f, 0.0f}),
        chunkProgram,
    };
}

// Uses everything an accepted file offers, so that an offset the check let
// through is actually followed.
void useBank(const CFxBank& bank, const fs::path& copy) {
    // Walks each record through the accessors so that the offsets Load accepted are actually
    // followed under the sanitizer.
    for (std::size_t r = 0; r < bank.RecordCount(); ++r) {
        EXPECT_LE(bank.ProgramName(r).size(), kFxProgramNameSize);
        (void)bank.ProgramParameters(r);
    }
    std::uint32_t sum = 0;
    // Adds up every chunk byte only to force a read of the whole chunk; the sum itself is never
    // checked.
    for (std::uint8_t byte : bank.Chunk()) sum += byte;
    (void)sum;
    // Saving a copy must write back exactly the bytes that were loaded, damage included.
    CFxBank saved = bank;
    ASSERT_TRUE(saved.Save(copy));
    EXPECT_EQ(readBytes(copy), std::string(bank.Bytes().begin(), bank.Bytes().end()));
    // Two programs of three parameters, with chunk support matching the file and the id taken from
    // it, so ApplyTo is not turned away as a wrong plug-in and must succeed for any accepted file
    // even when the counts differ.
    FakePlugIn fake(2, 3, bank.IsChunk());
    fake.id = static_cast<std::uint32_t>(bank.FxId());
    EXPECT_TRUE(saved.ApplyTo(fake));
}

// Same as useBank for a single program; the fake has one program of three parameters.
void useProgram(const CFxProgram& program) {
    EXPECT_LE(program.Name().size(), kFxProgramNameSize);
    (void)program.Parameters();
    std::uint32_t sum = 0;
    for (std::uint8_t byte : program.Chunk()) sum += byte;
    (void)sum;
    CFxProgram applied = program;
    FakePlugIn fake(1, 3, program.IsChunk());
    fake.id = static_cast<std::uint32_t>(program.FxId());
    EXPECT_TRUE(applied.ApplyTo(fake));
}

TEST(FxDamaged, CutAndChangedFilesAreAnsweredWithoutHarm) {
    const std::vector<std::string> originals = fixtures();
    // Values for the field damage: zero and small counts, and the limits of signed and unsigned
    // 32-bit numbers, which read as huge or negative sizes and counts.
    const std::uint32_t absurd[] = {0, 1, 2, 27, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFF00};
    // A fixed seed makes every run damage the files the same way, so a failing round can be
    // repeated.
    std::mt19937 random(20240611);
    // pick(0) returns 0 instead of dividing by zero, which is needed once the bytes have been cut
    // to nothing.
    const auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
    TempFolder tmp;
    const fs::path file = tmp.path() / "damaged.fxb";
    int accepted = 0;
    int refused = 0;
    for (int round = 0; round < kMutationRounds; ++round) {
        // Rounds cycle through the four fixtures, so each is damaged in a quarter of the rounds.
        std::string bytes = originals[static_cast<std::size_t>(round) % originals.size()];
        // One to three mutations per round, applied one after another to the same bytes.
        const int mutations = 1 + static_cast<int>(pick(3));
        for (int m = 0; m < mutations; ++m) {
            const std::size_t at = pick(bytes.size());
            switch (pick(5)) {
                case 0:
                    bytes[at] = static_cast<char>(random());
                    break;
                case 1:
                    // Cuts the file at a random offset, possibly down to nothing.
                    bytes.resize(at);
                    break;
                case 2:
                    // std::string::erase stops at the end, so a count past it just removes the
                    // tail.
                    bytes.erase(at, 1 + pick(16));
                    break;
                case 3:
                    bytes.insert(at, std::string(1 + pick(8), static_cast<char>(random())));
                    break;
                default: {  // a field (sizes and counts sit on 4-byte boundaries) set to an absurd number
                    // Rounds down to a 4-byte boundary: an offset of 10 patches the field at 8.
                    const std::size_t field = at & ~std::size_t{3};
                    // A field that would run past the end is left alone, so this damage may change
                    // nothing.
                    if (field + 4 > bytes.size()) break;
                    bytes = FxBytes().raw(bytes).patch(field, absurd[pick(std::size(absurd))]).str();
                    break;
                }
            }
        }
        // The same damaged bytes are offered to both the bank reader and the program reader.
        writeBytes(file, bytes);
        CFxBank bank;
        if (bank.Load(file)) {
            ++accepted;
            // An accepted bank holds the whole file; a refused one holds nothing.
            EXPECT_EQ(bank.Size(), bytes.size());
            useBank(bank, tmp.path() / "copy.fxb");
        } else {
            ++refused;
            EXPECT_EQ(bank.Size(), 0u);
        }
        CFxProgram program;
        if (program.Load(file)) {
            ++accepted;
            useProgram(program);
        } else {
            ++refused;
        }
        // Stops at the first failing round so a broken reader does not produce thousands of
        // repeated failures.
        if (::testing::Test::HasFailure()) break;
    }
    // Each round gives two answers, so accepted plus refused is always twice the number of rounds.
    EXPECT_GT(accepted, kMutationRounds / 10) << "the damage should not refuse every file";
    EXPECT_GT(refused, kMutationRounds / 2);
}

// A program record of three parameters whose last one holds the given bits.
std::string recordEndingIn(std::uint32_t bits) {
    // The header is followed by three 4-byte parameters, so header size plus 8 is the offset of
    // the third one.
    return FxBytes().raw(programRecord("Odd", {0.5f, 0.5f, 0.5f})).patch(kFxProgramHeaderSize + 8, bits).str();
}

TEST(FxDamaged, AParameterNoPlugInMayTakeRefusesTheWholeFile) {
    const struct {
        const char* what;
        std::uint32_t bits;
    } values[] = {
        {"a quiet NaN", 0x7FC00000},
        {"a signalling NaN", 0x7F800001},
        {"a negative NaN", 0xFFC00000},
        {"infinity", 0x7F800000},
        {"minus infinity", 0xFF800000},
        {"the largest float", 0x7F7FFFFF},
        {"1.5", std::bit_cast<std::uint32_t>(1.5f)},
        {"-0.5", std::bit_cast<std::uint32_t>(-0.5f)},
        {"past the rounding above 1", std::bit_cast<std::uint32_t>(1.0f + 2 * kFxParameterSlack)},
        {"past the rounding below 0", std::bit_cast<std::uint32_t>(-2 * kFxParameterSlack)},
    };
    TempFolder tmp;
    const fs::path file = tmp.path() / "odd.fxb";
    // Every value must be refused whether it sits in a bank record or in a lone program.
    for (const auto& v : values) {
        SCOPED_TRACE(v.what);
        // In the second record, so that each record is looked at.
        writeBytes(file, bankHead("FxBk", 2).add(programRecord("Fine", {0.5f, 0.5f, 0.5f})).add(recordEndingIn(v.bits))
                             .sized().str());
        CFxBank bank;
        EXPECT_FALSE(bank.Load(file));
        EXPECT_EQ(bank.Result(), FxResult::BadValue);
        EXPECT_EQ(bank.Size(), 0u) << "a refused file keeps nothing";

        // The same record alone, read as a program file.
        writeBytes(file, recordEndingIn(v.bits));
        CFxProgram program;
        EXPECT_FALSE(program.Load(file));
        EXPECT_EQ(program.Result(), FxResult::BadValue);
        EXPECT_FALSE(program.IsLoaded());
    }
}

TEST(FxDamaged, ARoundingErrorOutside0To1ReachesThePlugInAsTheNearestEnd) {
    // The first four lie just outside 0..1 but within the slack, so Load keeps them; 0.5 checks
    // that values inside the range pass unchanged.
    const std::vector<float> stored = {-kFxParameterSlack, -1e-7f, 1.0000001f, 1.0f + kFxParameterSlack, 0.5f};
    const std::vector<float> given = {0.0f, 0.0f, 1.0f, 1.0f, 0.5f};
    TempFolder tmp;
    writeBytes(tmp.path() / "round.fxp", programRecord("Round", stored));
    writeBytes(tmp.path() / "round.fxb", bankHead("FxBk", 1).add(programRecord("Round", stored)).sized().str());

    CFxProgram program;
    ASSERT_TRUE(program.Load(tmp.path() / "round.fxp"));
    EXPECT_EQ(program.Parameters(), stored) << "the file's values are read as they stand";
    // One program of five parameters, one for each stored value.
    FakePlugIn one(1, 5);
    ASSERT_TRUE(program.ApplyTo(one));
    EXPECT_EQ(one.state.programs[0].params, given);

    CFxBank bank;
    ASSERT_TRUE(bank.Load(tmp.path() / "round.fxb"));
    FakePlugIn all(1, 5);
    ASSERT_TRUE(bank.ApplyTo(all));
    EXPECT_EQ(all.state.programs[0].params, given);
}

TEST(FxDamaged, AnInstanceAnsweringValuesOutside0To1GivesNoFile) {
    FakePlugIn odd(1, 2);
    odd.state.programs[0].params = {0.5f, std::numeric_limits<float>::quiet_NaN()};
    CFxProgram program;
    // The same check runs when values come from the instance: a NaN refuses the program and 7.0
    // refuses the bank.
    EXPECT_FALSE(program.SetFromPlugIn(odd));
    EXPECT_EQ(program.Result(), FxResult::BadValue);
    odd.state.programs[0].params = {0.5f, 7.0f};
    CFxBank bank;
    EXPECT_FALSE(bank.SetFromPlugIn(odd));
    EXPECT_EQ(bank.Result(), FxResult::BadValue);
}

}  // namespace
}  // namespace qvp3
