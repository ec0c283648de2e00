// A small MusicXML drum part that the drum-key tests share: bass drum and
// snare ("midi-unpitched" 36 and 39: keys 35, the acoustic bass drum, and 38),
// four quarters in one bar.
#pragma once

namespace qvp3::testing {

// Divisions of 1 make each duration of 1 a quarter, so the four notes fill the 4/4 bar exactly and
// alternate bass drum and snare. Each note takes its sound from its instrument reference (P1-I36
// or P1-I39), which the part list ties to an unpitched key on channel 10. The display step and
// octave only place the head on the percussion staff. The raw string opens directly on the XML
// declaration, with no leading newline.
inline constexpr const char* kDrumScoreXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<score-partwise version="3.1">
  <part-list>
    <score-part id="P1">
      <part-name>Drums</part-name>
      <score-instrument id="P1-I36"><instrument-name>Bass Drum</instrument-name></score-instrument>
      <score-instrument id="P1-I39"><instrument-name>Snare</instrument-name></score-instrument>
      <midi-instrument id="P1-I36"><midi-channel>10</midi-channel><midi-unpitched>36</midi-unpitched></midi-instrument>
      <midi-instrument id="P1-I39"><midi-channel>10</midi-channel><midi-unpitched>39</midi-unpitched></midi-instrument>
    </score-part>
  </part-list>
  <part id="P1">
    <measure number="1">
      <attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time>
        <clef><sign>percussion</sign></clef></attributes>
      <note><unpitched><display-step>F</display-step><display-octave>4</display-octave></unpitched>
        <duration>1</duration><instrument id="P1-I36"/><voice>1</voice><type>quarter</type></note>
      <note><unpitched><display-step>C</display-step><display-octave>5</display-octave></unpitched>
        <duration>1</duration><instrument id="P1-I39"/><voice>1</voice><type>quarter</type></note>
      <note><unpitched><display-step>F</display-step><display-octave>4</display-octave></unpitched>
        <duration>1</duration><instrument id="P1-I36"/><voice>1</voice><type>quarter</type></note>
      <note><unpitched><display-step>C</display-step><display-octave>5</display-octave></unpitched>
        <duration>1</duration><instrument id="P1-I39"/><voice>1</voice><type>quarter</type></note>
    </measure>
  </part>
</score-partwise>
)";

}  // namespace qvp3::testing
