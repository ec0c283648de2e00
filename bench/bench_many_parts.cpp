// Loading a MusicXML score of N parts of one note each, as a host loads a
// score to play it (mode 2, with a play-time slot), through the library's
// public C interface. The work per part must not grow with the parts before
// it: the time per part stays the same from 1000 to 5000 parts.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "scoreconv/scoreconv.h"

namespace {

namespace fs = std::filesystem;

bool writeScore(const fs::path& path, int parts) {
    std::ofstream out(path);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<score-partwise version=\"3.1\">\n<part-list>\n";
    for (int p = 1; p <= parts; ++p) {
        out << "<score-part id=\"P" << p << "\"><part-name>Part " << p << "</part-name></score-part>\n";
    }
    out << "</part-list>\n";
    for (int p = 1; p <= parts; ++p) {
        out << "<part id=\"P" << p
            << "\"><measure number=\"1\"><attributes><divisions>1</divisions>"
               "<time><beats>4</beats><beat-type>4</beat-type></time><clef><sign>G</sign><line>2</line></clef>"
               "</attributes><note><pitch><step>C</step><octave>4</octave></pitch><duration>4</duration>"
               "<type>whole</type></note></measure></part>\n";
    }
    out << "</score-partwise>\n";
    return static_cast<bool>(out);
}

void OneNotePartsLoad(benchmark::State& state) {
    const auto parts = static_cast<int>(state.range(0));
    char pattern[] = "/tmp/qvp3-bench-parts-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path dir = pattern;
    const fs::path score = dir / "parts.musicxml";
    if (!writeScore(score, parts)) {
        state.SkipWithError("the score could not be written");
        fs::remove_all(dir);
        return;
    }
    for (auto _ : state) {
        int signal = 0;
        scMxmlFile* file = mxmlNewFile(nullptr, SCORECONV_MODE_REAL_TIME, &signal, 480, "bench", nullptr);
        int64_t playTime = 0;
        int result = 1;
        CThreadProcParams params{};
        params.file = file;
        params.sourcePath = score.c_str();
        params.playTime = &playTime;
        params.result = &result;
        mxmlConvertProc(&params);
        mxmlFreeFile(&file);
        if (result != 0) {
            state.SkipWithError("the load failed");
            break;
        }
    }
    fs::remove_all(dir);
}

BENCHMARK(OneNotePartsLoad)->Arg(1000)->Arg(2000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
