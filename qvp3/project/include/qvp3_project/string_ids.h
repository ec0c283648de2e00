// The numbers of the texts in the language tables (lang/str_*.lang), each
// named once here: a number has one meaning wherever the program shows it.
// The pipeline and the audio engine name texts too, and every part of the
// program reaches this library, so the names live here rather than beside
// the window's code.
#pragma once

namespace qvp3 {

// The plug-in outputs: the wait text (a track number) and the three ways an
// output fails to open (118: the output's name).
inline constexpr int kStrReloadingTrack = 111;
inline constexpr int kStrOutputNotOpened = 118;
inline constexpr int kStrOutputBlockSize = 119;
inline constexpr int kStrNoOutput = 120;

// The sample library.
inline constexpr int kStrSampleLibraryNotLoaded = 116;   // selecting the sample library
inline constexpr int kStrSampleLibraryNotStarted = 117;  // starting it

// The conversion steps' run and cancel commands.
inline constexpr int kStrRunButton = 44;
inline constexpr int kStrRunMenu = 47;
inline constexpr int kStrCancelButton = 50;
inline constexpr int kStrCancelMenu = 51;

// Writing an audio CD.
inline constexpr int kStrCdOpenFailed = 429;
inline constexpr int kStrCdSettingFailed = 430;
inline constexpr int kStrCdInsertBlank = 431;         // question
inline constexpr int kStrCdDone = 436;
inline constexpr int kStrCdCancelled = 437;
inline constexpr int kStrCdEnded = 438;
inline constexpr int kStrCdWriteFailedCause = 465;
inline constexpr int kStrCdPreparing = 502;
inline constexpr int kStrCdTracks = 60245;
inline constexpr int kStrCdTrackFailed = 60246;
inline constexpr int kStrCdSettingUp = 60247;
inline constexpr int kStrCdSimulating = 60248;
inline constexpr int kStrCdCopy = 60249;              // "%i": the copy
inline constexpr int kStrCdNoDisc = 60250;
inline constexpr int kStrCdWriting = 60251;
inline constexpr int kStrCdWritten = 60252;
inline constexpr int kStrCdNextCopy = 60253;          // question
inline constexpr int kStrCdTooSmall = 60254;          // question
inline constexpr int kStrCdCancelledBox = 60255;
inline constexpr int kStrCdFailed = 60256;
inline constexpr int kStrCdFailedCode = 60257;        // "%i": the result

// The MIDI step.
inline constexpr int kStrCannotCreateFile = 281;
inline constexpr int kStrShortWrite = 282;

// Written into the MIDI files.
inline constexpr int kStrSmfCopyright = 277;    // meta event 0x02 of the conductor track
inline constexpr int kStrMetronomeTrack = 470;
inline constexpr int kStrTuneUpTrack = 471;

// The MP3 export.
inline constexpr int kStrMp3Encoding = 367;        // "%s": the WAV file's display name
inline constexpr int kStrMp3Encoded = 368;         // "%s": the WAV file's display name
inline constexpr int kStrMp3Done = 370;
inline constexpr int kStrMp3Cancelled = 372;
inline constexpr int kStrMp3Failed = 373;          // "%s": the WAV file's name
inline constexpr int kStrMp3Overwrite = 467;       // "%s": the MP3 file's name
inline constexpr int kStrMp3EncoderMissing = 428;
inline constexpr int kStrMp3SettingsRefused = 426;
inline constexpr int kStrMp3EncoderFailed = 427;

// Opening a file of the project: why it could not be read.
inline constexpr int kStrOpenFileError = 60260;    // memory and file access
inline constexpr int kStrOpenFormatError = 60261;  // the file's contents
inline constexpr int kStrOpenNoPlayTime = 60262;

// Normalising the WAV files.
inline constexpr int kStrNormalizeNoTemporary = 60271;
inline constexpr int kStrNormalizeCannotOpen = 213;
inline constexpr int kStrNormalizeNotPcm = 314;
inline constexpr int kStrNormalizeCancelled = 60270;

// The WAV step.
inline constexpr int kStrWaveRenderFailed = 60274;

// Playback.
inline constexpr int kStrPause = 418;
inline constexpr int kStrContinue = 419;

// The dialogs' common buttons and checks.
inline constexpr int kStrCancel = 265;
inline constexpr int kStrHelp = 150;
inline constexpr int kStrBadFileName = 61600;

// The categories dialog.
inline constexpr int kStrCategoriesCaption = 165;
inline constexpr int kStrEnsembleGroup = 161;
inline constexpr int kStrNewEnsemble = 162;
inline constexpr int kStrExistingEnsemble = 163;
inline constexpr int kStrInstrumentGroup = 164;
inline constexpr int kStrExplanation = 1015;
inline constexpr int kStrNoEnsemble = 166;
inline constexpr int kStrNoInstrument = 167;

// Open a project by category.
inline constexpr int kStrOpenCategoryCaption = 168;
inline constexpr int kStrPrompt = 169;
inline constexpr int kStrByEnsemble = 170;
inline constexpr int kStrByInstrument = 171;
inline constexpr int kStrFromList = 172;
inline constexpr int kStrCategoryDescriptionLabel = 173;
inline constexpr int kStrListColumn = 174;
inline constexpr int kStrNoProjectChosen = 175;
inline constexpr int kStrEnsembleRoot = 176;
inline constexpr int kStrInstrumentRoot = 177;

// The settings' output page.
inline constexpr int kStrDisabledColumn = 60238;
inline constexpr int kStrEnabledColumn = 85;
inline constexpr int kStrServerSettings = 90;

// The settings' plug-in page.
inline constexpr int kStrInactiveColumn = 60234;
inline constexpr int kStrActiveColumn = 60235;
inline constexpr int kStrVstGroup = 86;
inline constexpr int kStrStartFolder = 87;
inline constexpr int kStrRemove = 89;
inline constexpr int kStrScan = 88;
inline constexpr int kStrStopScan = 303;
inline constexpr int kStrScanLabel = 91;
inline constexpr int kStrScanIdle = 93;
inline constexpr int kStrBlockSize = 84;
inline constexpr int kStrVolume = 83;
inline constexpr int kStrAddFolderTitle = 92;
inline constexpr int kStrNoFolderChosen = 61;
inline constexpr int kStrNoScanFolder = 302;
inline constexpr int kStrCannotAdd = 242;
inline constexpr int kStrCannotRemove = 94;
inline constexpr int kStrLoadingPlugInStatus = 95;  // "%s": the plug-in's name, in the status bar while the plug-ins load again
inline constexpr int kStrRemoveQuestion = 60236;

// The project data dialog.
inline constexpr int kStrProjectDataCaption = 256;
inline constexpr int kStrTitleLabel = 248;
inline constexpr int kStrFolderLabel = 249;
inline constexpr int kStrKeepFolderHint = 250;
inline constexpr int kStrProjectDescriptionLabel = 251;
inline constexpr int kStrCapacityGroup = 252;
inline constexpr int kStrCd80 = 253;
inline constexpr int kStrCd90 = 254;
inline constexpr int kStrCdOther = 255;
inline constexpr int kStrNormalisationGroup = 66;
inline constexpr int kStrNormalise1 = 64;
inline constexpr int kStrNormalise2 = 65;
inline constexpr int kStrNormalise0 = 63;
inline constexpr int kStrChooseFolderTitle = 60;
inline constexpr int kStrFolderNotEmpty = 62;
inline constexpr int kStrTitleEmpty = 257;
inline constexpr int kStrFolderEmpty = 258;
inline constexpr int kStrCapacityRange = 260;
inline constexpr int kStrCannotCreate = 198;
inline constexpr int kStrFolderInUse = 76;
inline constexpr int kStrOwnFolder = 199;

// The settings dialog.
inline constexpr int kStrSettingsCaption = 264;
inline constexpr int kStrClosedProjectNote = 1169;
inline constexpr int kStrGeneralTab = 80;
inline constexpr int kStrPlugInTab = 81;
inline constexpr int kStrOutputTab = 82;
inline constexpr int kStrCopySources = 262;
inline constexpr int kStrOverwriteSources = 263;
inline constexpr int kStrHowToStart = 1051;
inline constexpr int kStrStartWelcome = 1053;
inline constexpr int kStrStartLast = 1054;
inline constexpr int kStrStartEmpty = 1055;
inline constexpr int kStrLoadQvo = 1048;
inline constexpr int kStrMidiEditorGroup = 1049;
inline constexpr int kStrMidiEditorLabel = 1050;
inline constexpr int kStrMidiEditorNote = 226;
inline constexpr int kStrChooseProgram = 232;
inline constexpr int kStrNoEditor = 464;
inline constexpr int kStrProgramFilter = 227;
inline constexpr int kStrProgramTitle = 228;
inline constexpr int kStrNoProgram = 229;
inline constexpr int kStrProgramMissing = 230;
inline constexpr int kStrRondaloMissing = 233;
inline constexpr int kStrReloading = 140;

// The small dialogs: choosing entries, questions, waiting.
inline constexpr int kStrAll = 357;
inline constexpr int kStrNone = 358;
inline constexpr int kStrCurrent = 359;
inline constexpr int kStrNotInExportStep = 451;
inline constexpr int kStrDontAskAgain = 1057;
inline constexpr int kStrYes = 468;
inline constexpr int kStrNo = 469;
inline constexpr int kStrPleaseWait = 112;

// The welcome dialog.
inline constexpr int kStrWelcomeCaption = 145;
inline constexpr int kStrGreeting = 142;
inline constexpr int kStrHowToGoOn = 149;
inline constexpr int kStrLoadProject = 143;
inline constexpr int kStrNewProject = 144;
inline constexpr int kStrOpenLast = 1001;
inline constexpr int kStrOpenLastNote = 1002;
inline constexpr int kStrAlwaysShow = 147;
inline constexpr int kStrOk = 146;

// The categories of projects.
inline constexpr int kStrCategoryBase = 59999;  // + n: the name of instrument category n
inline constexpr int kStrNoDescription = 157;

// Profiles.
inline constexpr int kStrProfileStopNote = 196;
inline constexpr int kStrProfileMismatch = 351;  // "%s": the entry's file name

// Reading the files of a project.
inline constexpr int kStrSkipPendingStep = 417;
inline constexpr int kStrMeasuringFile = 14;     // "%s": the file name
inline constexpr int kStrCannotOpenFile = 212;
inline constexpr int kStrCannotReadFile = 187;
inline constexpr int kStrOutOfMemory = 188;
inline constexpr int kStrConvertHeader = 475;
inline constexpr int kStrReadingProjectFile = 201;  // the status text while a project file is read
// What made a project file's entry unusable.
inline constexpr int kStrProblemHeaderIncomplete = 179;
inline constexpr int kStrProblemSettingMissing = 180;
inline constexpr int kStrProblemNoFileName = 181;
inline constexpr int kStrProblemEntryIncomplete = 182;
inline constexpr int kStrProblemCannotOpen = 183;  // "%s": the file name
inline constexpr int kStrProblemSourceChanged = 184;
inline constexpr int kStrProblemTranspositionMissing = 185;
inline constexpr int kStrProblemUnknownFormat = 186;  // "%s": the file name
inline constexpr int kStrProblemTempoMissing = 189;
inline constexpr int kStrProblemVoicesMissing = 191;
inline constexpr int kStrProblemInstrumentsMissing = 192;
inline constexpr int kStrProblemPauseMissing = 193;
inline constexpr int kStrProblemMetronomeMissing = 194;
inline constexpr int kStrProblemNoProjectFile = 195;

// The file list.
inline constexpr int kStrProjectProblems = 178;
inline constexpr int kStrAskReplaceProject = 153;    // the open project has files: open another?
inline constexpr int kStrFileListTime = 216;         // column captions
inline constexpr int kStrFileListName = 217;
inline constexpr int kStrNoProjectOpen = 218;
inline constexpr int kStrFilesNotAdded = 219;        // "%d": how many
inline constexpr int kStrDiscUsage = 267;            // "%d", "%02d": minutes and seconds
inline constexpr int kStrFileCount = 268;            // "%d": the number of files
inline constexpr int kStrAddingFile = 61200;         // "%d", "%d": the running number and the count
inline constexpr int kStrPauseColumn = 40;           // caption of the pause column
inline constexpr int kStrRenameExists = 61202;       // "%s": the name that is taken
inline constexpr int kStrRenameInvalid = 61203;      // "%s": the refused name
inline constexpr int kStrRenameFailed = 61204;       // "%s": the system's reason
inline constexpr int kStrListBusy = 61205;           // the files cannot change while one plays
inline constexpr int kStrRenameOutside = 61206;      // only files in the project folder are renamed
inline constexpr int kStrCdSizeRange = 61207;        // "%d", "%d": the lowest and highest capacity

// The CD writer's progress.
inline constexpr int kStrCdTrackBegin = 432;  // "%i": the track
inline constexpr int kStrCdTrackDone = 433;   // "%i": the track
inline constexpr int kStrCdFinishing = 434;
inline constexpr int kStrCdWriteDone = 435;

// Installing an effect plug-in.
inline constexpr int kStrAddEffectTitle = 311;
inline constexpr int kStrEffectFilter = 60239;

// The main window's own texts.
inline constexpr int kStrNotInstalled = 61001;      // "%s" is not installed (an outside program)
inline constexpr int kStrFileListKind = 61003;
inline constexpr int kStrTransportCaption = 61004;
inline constexpr int kStrProfileCaption = 61005;
inline constexpr int kStrProfileStep = 61006;
inline constexpr int kStrAddPath = 61007;           // the file list's check box
inline constexpr int kStrListCaption = 61008;
inline constexpr int kStrHelpNotFound = 61009;      // "%s": the help page that is missing
inline constexpr int kStrKindMidi = 61010;          // the file list's kinds of file
inline constexpr int kStrKindScore = 61011;
inline constexpr int kStrKindMusicXml = 61012;
inline constexpr int kStrPreviewToggleMenu = 421;     // the toggle command's menu text on the pages that preview
inline constexpr int kStrTapTempoToggleMenu = 422;    // ... on the tempo pages
inline constexpr int kStrStartConversionMenu = 46;    // ... on the MIDI step
inline constexpr int kStrUpdateSettingsMenu = 472;  // the menu text of the command that updates the settings
inline constexpr int kStrStepTabBase = 61100;       // + step 0..17: the step tabs' captions

// The program's start, its projects, profiles and the outside editor.
inline constexpr int kStrSplashStarting = 456;  // the start-up's steps
inline constexpr int kStrSplashMainWindow = 458;
inline constexpr int kStrSplashOutputs = 459;
inline constexpr int kStrSplashReverb = 460;
inline constexpr int kStrProjectsFolderNotMade = 71;
inline constexpr int kStrProfilesFolderName = 72;
inline constexpr int kStrCheckShownStep = 97;
inline constexpr int kStrDataFolderName = 100;
inline constexpr int kStrProgramName = 102;
inline constexpr int kStrProjectsFolderName = 105;
inline constexpr int kStrChooseFileFirst = 124;
inline constexpr int kStrNoMidiEditor = 125;
inline constexpr int kStrNoMidiOutputAtAll = 126;
inline constexpr int kStrSaveChanges = 128;
inline constexpr int kStrEditorCopyUnreadable = 129;
inline constexpr int kStrEditorFileChanged = 130;
inline constexpr int kStrEditorCopyFailed = 131;
inline constexpr int kStrSaveProjectNow = 132;
inline constexpr int kStrProfileNameKept = 139;
inline constexpr int kStrProjectFilter = 151;
inline constexpr int kStrOpenProjectTitle = 152;
inline constexpr int kStrProjectTitleFirst = 154;
inline constexpr int kStrCategoriesButton = 155;
inline constexpr int kStrProjectDataButton = 156;
// A file window (a chooser, the file manager) that could not be shown.
inline constexpr int kStrNoFileWindow = 33;
inline constexpr int kStrChooserDescription = 158;
inline constexpr int kStrOpenInLastStep = 159;
inline constexpr int kStrCheckSources = 160;
inline constexpr int kStrNoScoreOpen = 215;
inline constexpr int kStrProjectNotSaved = 221;
inline constexpr int kStrSaveProjectAsTitle = 222;
inline constexpr int kStrProgramNotStarted = 231;
inline constexpr int kStrAddFilesFilter = 246;
inline constexpr int kStrAddFilesTitle = 247;
inline constexpr int kStrProjectDataTitle = 259;
inline constexpr int kStrNoMusicToPlay = 279;
inline constexpr int kStrProfileNamePrompt = 297;
inline constexpr int kStrDeleteProfileQuestion = 298;
inline constexpr int kStrApplyProfileQuestion = 299;  // "%s", "%s": the profile's name, the files
inline constexpr int kStrProfileNotApplied = 347;  // "%d": how many files
inline constexpr int kStrProfileNameTaken = 348;
inline constexpr int kStrProfileNameMissing = 349;
inline constexpr int kStrProfileNotWritten = 350;
inline constexpr int kStrRemoveFileQuestion = 463;

// The wait window.
inline constexpr int kStrCopyWait = 141;

// Step pages: notes.
inline constexpr int kStrTmpNote = 11;
inline constexpr int kStrTppNote = 29;
inline constexpr int kStrWvcNote = 423;

// Step pages: common columns and instruments.
inline constexpr int kStrFirstInstrument = 32000;
inline constexpr int kStrTrackColumn = 321;
inline constexpr int kStrStaveColumn = 333;

// Step pages' jobs.
inline constexpr int kStrCleanQuestion = 449;
inline constexpr int kStrCleanDone = 450;

// Step pages: checks before a step.
inline constexpr int kStrNoFiles = 325;
inline constexpr int kStrNoStaveOn = 328;         // "%s": the file name
inline constexpr int kStrAllVoicesSilent = 344;   // "%s": the file name
inline constexpr int kStrSomeVoicesSilent = 345;  // "%i": the number of files
inline constexpr int kStrFilesExceedDisc = 15;   // the measured times exceed the disc space

// Step pages: titles.
inline constexpr int kStrDynTitle = 516;

// Step pages: tempo.
inline constexpr int kStrTempoCurveSpeed = 28;
inline constexpr int kStrAbsolute = 12;
inline constexpr int kStrRelative = 13;
inline constexpr int kStrSlower = 57;
inline constexpr int kStrFaster = 58;
inline constexpr int kStrPlayTimesItem = 287;
inline constexpr int kStrProjectTooLong = 346;

// Step page: channels.
inline constexpr int kStrChannelColumn = 334;
inline constexpr int kStrInstrumentColumn = 335;
inline constexpr int kStrPercussion = 336;
inline constexpr int kStrChannelCaption = 331;
inline constexpr int kStrInstrumentCaption = 332;
inline constexpr int kStrPercussionOnMelodicStave = 337;

// Step page: dynamics.
inline constexpr int kStrTabDynamics = 10001;
inline constexpr int kStrTabArticulation = 10002;
inline constexpr int kStrTabTrills = 10003;
inline constexpr int kStrUseDynamics = 10004;
inline constexpr int kStrUseRhythms = 10005;
inline constexpr int kStrUseTrills = 10006;
inline constexpr int kStrLength = 10007;
inline constexpr int kStrVelocity = 10008;
inline constexpr int kStrTrillSpeed = 10009;
inline constexpr int kStrDynamicsNote = 10010;
inline constexpr int kStrArticulationNote = 10011;
inline constexpr int kStrTrillsNote = 10012;
inline constexpr int kStrFirstMark = 10020;         // + mark: Staccato .. WeakBeat

// Step page: burning and MP3.
inline constexpr int kStrBrnWriteSpeed = 1351;
inline constexpr int kStrBrnCopies = 1354;
inline constexpr int kStrModeFirst = 1345;        // stereo, joint stereo, dual channel, mono
inline constexpr int kStrBrnGroup = 315;
inline constexpr int kStrBrnStatusColumn = 316;
inline constexpr int kStrBrnRunButton = 317;
inline constexpr int kStrBrnMp3Target = 362;
inline constexpr int kStrBrnCdTarget = 364;       // "%s": the recorder
inline constexpr int kStrBrnWavesChanged = 424;

// Step page: cleaning up.
inline constexpr int kStrClnMidiFiles = 439;
inline constexpr int kStrClnWaveFiles = 440;
inline constexpr int kStrClnMp3Files = 441;
inline constexpr int kStrClnRunButton = 442;
inline constexpr int kStrClnDeleteButton = 443;
inline constexpr int kStrClnProjectColumn = 444;
inline constexpr int kStrClnDescriptionColumn = 445;
inline constexpr int kStrClnDeleteProjects = 446;
inline constexpr int kStrClnDeleteOpenProject = 447;    // "%s": the folder's name
inline constexpr int kStrClnNothingSelected = 448;
inline constexpr int kStrClnGroup = 525;
inline constexpr int kStrClnNote = 526;
inline constexpr int kStrClnFoldersRemoved = 60258;     // "%i": how many

// Step pages: MIDI and WAV conversion.
inline constexpr int kStrOverwriteBox = 41;
inline constexpr int kStrConvertAllBox = 42;
inline constexpr int kStrMidiListColumn = 43;
inline constexpr int kStrMdcPreviewButton = 45;
inline constexpr int kStrWvcPreviewButton = 290;
inline constexpr int kStrWaveListColumn = 288;
inline constexpr int kStrMdcNotConverted = 52;
inline constexpr int kStrWvcNotConverted = 289;
inline constexpr int kStrEarlierStepChanged = 55;
inline constexpr int kStrConvertedPlayFailed = 300;
inline constexpr int kStrConversionStop = 53;
inline constexpr int kStrConversionStopMenu = 54;
inline constexpr int kStrStepBusy = 60233;

// Step page: tune-up.
inline constexpr int kStrFirstNotesMissing = 416;
inline constexpr int kStrFirstArpeggioTempo = 15020;  // fast, medium, slow
inline constexpr int kStrFirstNotesTab = 15023;
inline constexpr int kStrChordTab = 15024;
inline constexpr int kStrFirstNoteName = 15030;       // C .. B, 12 strings
inline constexpr int kStrOctaveFormat = 15042;        // "%i": the octave, C4 = middle C (-1..8)
inline constexpr int kStrOwnInstrument = 415;

// Step page: metronome.
inline constexpr int kStrFirstFrequency = 14020;

// Step page: percussion.
inline constexpr int kStrKeyColumn = 9;
inline constexpr int kStrPrcInstrumentColumn = 10;
inline constexpr int kStrPercussionStaveColumn = 286;
inline constexpr int kStrKeyCaption = 7000;
inline constexpr int kStrOptionCaption = 7004;
inline constexpr int kStrFirstPercussionName = 32125;

// Step pages: the preview.
inline constexpr int kStrPreviewStart = 343;
inline constexpr int kStrPreviewStop = 381;
inline constexpr int kStrPreviewFailed = 278;

// Step page: sounds and effects.
inline constexpr int kStrPwcNoSampler = 96;
inline constexpr int kStrLibInstrumentLabel = 106;
inline constexpr int kStrLibArticulationLabel = 107;
inline constexpr int kStrEffectLabel = 306;
inline constexpr int kStrTabSynth = 67;
inline constexpr int kStrTabEffect = 68;
inline constexpr int kStrTabSampler = 69;
inline constexpr int kStrCredits = 70;
inline constexpr int kStrHint = 98;
inline constexpr int kStrLibraryNote = 108;
inline constexpr int kStrTreeRoot = 109;
inline constexpr int kStrUnknownInstrument = 110;
inline constexpr int kStrLoadButton = 114;
inline constexpr int kStrPlayButton = 115;
inline constexpr int kStrStopButton = 121;
inline constexpr int kStrLibraryNote2 = 200;
inline constexpr int kStrEffectColumn = 307;
inline constexpr int kStrAddEffect = 308;
inline constexpr int kStrRemoveEffect = 309;
inline constexpr int kStrEffectNotChained = 312;
inline constexpr int kStrNoEffectChosen = 313;
inline constexpr int kStrEffectNotLoaded = 60240;
inline constexpr int kStrRemoveEffectQuestion = 60241;

// Step page: velocities.
inline constexpr int kStrCheckColumn = 356;
inline constexpr int kStrValueColumn = 22;
inline constexpr int kStrShvNote = 355;

// Step page: the files.
inline constexpr int kStrAddFiles = 319;
inline constexpr int kStrShowFolder = 320;
inline constexpr int kStrSlfNote = 285;

// Step page: staves and voices.
inline constexpr int kStrScoreFile = 1;      // "%s": the file name
inline constexpr int kStrMidiFile = 2;       // "%s": the file name
inline constexpr int kStrNoFile = 329;
inline constexpr int kStrMidiRoot = 60268;
inline constexpr int kStrScoreRoot = 322;
inline constexpr int kStrNoVoices = 323;
inline constexpr int kStrVoice = 324;        // "%i": the voice number from 1

// Step page: recorded tempos.
inline constexpr int kStrTppCaption = 27;
inline constexpr int kStrFileTempos = 30;
inline constexpr int kStrRecord = 31;
inline constexpr int kStrShowTempos = 34;
inline constexpr int kStrDeleteNew = 35;
inline constexpr int kStrDeleteQuestion = 36;
inline constexpr int kStrKeepRecorded = 37;
inline constexpr int kStrRestoreFailed = 38;
inline constexpr int kStrChanged = 39;

// Step pages: volume and panorama.
inline constexpr int kStrVolumeColumn = 339;
inline constexpr int kStrPanoramaColumn = 340;

// Texts the workers show, asked on the window's thread (60400-60419).
inline constexpr int kStrOverwriteQuestion = 60400;         // "%s": the file's name (MIDI, WAV, MP3)
inline constexpr int kStrMidiStepWarning = 60401;           // "%s": the causes, one a line
inline constexpr int kStrMidiStepCancelled = 60402;
inline constexpr int kStrEngineRenderFailed = 60403;
inline constexpr int kStrConversionFailed = 60404;
inline constexpr int kStrConvertingRow = 60405;             // "%s": the converted file's display name
inline constexpr int kStrWaveStepWarning = 60406;           // "%s": the cause
inline constexpr int kStrWaveRenderingRow = 60407;          // "%s": the converted file's display name
inline constexpr int kStrWaveStepStatus = 60408;
inline constexpr int kStrWaveNormalizeStatus = 60409;
inline constexpr int kStrReadyStatus = 60410;
inline constexpr int kStrRenderingCancelled = 60411;
inline constexpr int kStrSynthRenderFailed = 60412;
inline constexpr int kStrTemporaryWaveFailed = 60413;
inline constexpr int kStrSamplerStartFailed = 60414;
inline constexpr int kStrSynthSetupFailed = 60415;
inline constexpr int kStrPlugInRenderFailed = 60416;
inline constexpr int kStrNormalizeWarning = 60417;          // "%s": the cause
inline constexpr int kStrExportWarning = 60418;             // "%s": the cause
inline constexpr int kStrExportCancelled = 60419;

// The locale's language and the players' outputs (60420-60439).
// "The output \"%s\" could not be opened.": every player, the output named as
// the output lists show it.
inline constexpr int kStrOutputCouldNotBeOpened = 60420;

// The window: recent projects, project data, help (61013-61029).
inline constexpr int kStrNoHelpBrowser = 61013;  // "%s": the help page no browser could show
inline constexpr int kStrNoWebBrowser = 64750;  // "%s": the web address no browser could show

// Step pages and the file list (61030-61049).

// Metronome, tune-up, tempo curve (61540-61559).
inline constexpr int kStrOctaveMiddleC = 61540;  // "%i": the octave of middle C (4)

// Why a file was not added (61300-61319).
inline constexpr int kStrNotAddedLine = 61300;          // "%s", "%s": the file's name and why
inline constexpr int kStrNotAddedCannotOpen = 61301;
inline constexpr int kStrNotAddedOutOfMemory = 61302;
inline constexpr int kStrNotAddedMidiCutShort = 61303;
inline constexpr int kStrNotAddedMidiNoStatus = 61304;
inline constexpr int kStrNotAddedMidiPastChunk = 61305;
inline constexpr int kStrNotAddedMidiFormat2 = 61306;
inline constexpr int kStrNotAddedMidiFrames = 61307;
inline constexpr int kStrNotAddedMidiDamaged = 61308;
inline constexpr int kStrNotAddedBrokenMusicXml = 61309;
inline constexpr int kStrNotAddedText = 61310;
inline constexpr int kStrNotAddedUnknown = 61311;
inline constexpr int kStrNotAddedNoMusic = 61312;
inline constexpr int kStrNotAddedExtension = 61313;
inline constexpr int kStrNotAddedNotCopied = 61314;
inline constexpr int kStrNotAddedCode = 61315;            // "%d": the reader's code

// Applying profiles (61420-61439).
inline constexpr int kStrApplyToCurrentToo = 360;
inline constexpr int kStrProfileEntriesChanged = 361;  // "%s", "%s": the files chosen then, those at their places now

// The info kit at start-up (61470-61489).
inline constexpr int kStrAboutVstCredit = 61470;  // the about box's credit for the plug-in interface

// Export page: MP3 (61520-61539), with the encoder's quality presets (701-722).
inline constexpr int kStrMp3Quality = 1327;
inline constexpr int kStrMp3PresetFirst = 701;  // 22 presets, in the order of the quality list
inline constexpr int kStrMp3VbrQuality = 61520;
inline constexpr int kStrMp3Folder = 61521;
inline constexpr int kStrMp3ChooseFolder = 61522;
inline constexpr int kStrMp3LicenceButton = 61523;
inline constexpr int kStrMp3LicenceTitle = 61524;
inline constexpr int kStrMp3LicenceVersion = 61525;  // "%u.%02u", "%u.%02u", "%s": layer, engine, homepage
inline constexpr int kStrMp3LicenceMissing = 61526;  // "%s": the licence file's name
inline constexpr int kStrMp3LicenceClose = 61527;
inline constexpr int kStrMp3EncoderNote = 1342;  // the MP3 panel's note above the licence button

// Clean-up and moving projects, refusals of the MIDI reader (61560-61579).
inline constexpr int kStrCleanMp3Question = 61560;  // "%s": the MP3 folder
inline constexpr int kStrNotAddedTooLong = 61561;   // why a file was not added
inline constexpr int kStrOpenTooLong = 61562;       // "%s": the file's name

// Commands and choosers (61440-61469).
inline constexpr int kStrAskOverwriteCopy = 61440;  // "%s": the file's name in the project folder
inline constexpr int kStrNotAddedKeptCopy = 61441;

// Disc writer (61670-61679).
inline constexpr int kStrRenderedFormatDamaged = 61670;  // why a WAV conversion failed
inline constexpr int kStrCdTrackPadded = 61671;          // "%s": the track's number

// Audio outputs (61660-61669).
inline constexpr int kStrAudioOutputLost = 61660;      // "%s", "%s": the output as the lists show it, and why
inline constexpr int kStrAudioOutputNoSound = 61661;   // why: the device took no more sound
inline constexpr int kStrAudioServerStopped = 61662;   // why: the low-latency server went away
inline constexpr int kStrAudioOutputError = 61663;     // why: "%s", the system's text of the error

// Sample library instances (61650-61659).
inline constexpr int kStrLoadingPlugIn = 61650;  // "%s": the plug-in's name, while start-up loads it

// MIDI conversion meta events (61620-61629).
inline constexpr int kStrMidiPortsOnOneOutput = 61620;  // "%s": the file's name, "%i": the number of ports

// A user's files and the trash (59, 61700-61719).
inline constexpr int kStrNewProjectFolderInUse = 59;  // "%s": the folder, "%i": how many files go to the trash
inline constexpr int kStrNotMovedToTrash = 61700;     // "%s": the file's name
// The plug-in settings could not all be saved (61720).
inline constexpr int kStrPlugInSettingsNotSaved = 61720;
// Opening projects, their locks and their kept entries (61740-61759).
inline constexpr int kStrCannotOpenProject = 61740;    // "%s", "%s": the file's path and why
inline constexpr int kStrProjectFileMissing = 61741;   // why: the file is not there
inline constexpr int kStrProjectFileUnreadable = 61742;  // why: it cannot be read
inline constexpr int kStrNotAProjectFile = 61743;      // why: no project file, or its header is incomplete
inline constexpr int kStrProjectInUse = 61744;  // "%s", "%s", "%i", "%s": project, computer, process, lock file
inline constexpr int kStrProjectChangedOnDisk = 61745;  // "%s": the project file's path
inline constexpr int kStrKeepMissingEntries = 61746;    // "%i", "%s": how many, and their names one a line
// A box's list of files cut short (64000-64019).
inline constexpr int kStrAndMoreLines = 64000;  // "%i": how many lines are not shown

// Verifying written CDs (61820-61839).
inline constexpr int kStrBrnVerify = 61820;            // the export page's choice
inline constexpr int kStrBrnVerifyNone = 61821;
inline constexpr int kStrBrnVerifyQuick = 61822;
inline constexpr int kStrBrnVerifyFull = 61823;
inline constexpr int kStrCdVerifying = 61824;          // status line while the disc is read back
inline constexpr int kStrCdWrittenVerified = 61825;    // status line of a copy written and verified
inline constexpr int kStrCdVerifyFailedCause = 61826;  // why the export did not finish

// The tempo curve without playing.
inline constexpr int kStrTppNotPlaying = 58120;       // the curve page's hint while a MIDI file does not play
inline constexpr int kStrTppScoreNotPlaying = 58121;  // the same for a score
inline constexpr int kStrTppPlaysSilently = 58122;    // playing without a MIDI output

// The percussion page: a MIDI file's drum keys and the percussion-only option (58140-58159).
inline constexpr int kStrPrcMidiDescription = 58140;  // the page's text for a MIDI file
inline constexpr int kStrPercussionOnlyOn = 58141;    // status line: the option box ticked
inline constexpr int kStrPercussionOnlyOff = 58142;   // status line: the option box cleared
// Which staff takes what of a profile (58100-58119).
inline constexpr int kStrProfileStavesByPlace = 58100;  // heads the staves' lines of the apply question
inline constexpr int kStrProfileStaffNumber = 58101;    // "%s": the staff's number
inline constexpr int kStrProfileStaffNamed = 58102;     // "%s", "%s": the staff's number and name
inline constexpr int kStrProfileStaffTakes = 58103;     // "%s", "%s": the file's staff, the profile's staff

// Profiles that cannot be deleted (58104-58119).
inline constexpr int kStrProfileNotTrashed = 58104;  // "%s": the profile's description

// Names a musician understands, and why a list is short (59400-59499).
inline constexpr int kStrBrnMp3OnlyTarget = 59400;   // the MP3 item when no CD recorder was found
inline constexpr int kStrSilentOutput = 59401;       // the output that discards its sound
inline constexpr int kStrSystemSoundOutput = 59402;  // the system's default sound output
inline constexpr int kStrJackServer = 59403;         // the default JACK server
inline constexpr int kStrJackServerNamed = 59404;    // "%s": a JACK server of another name
inline constexpr int kStrNoInstruments = 59405;      // the Sound page: where instruments are switched on
// The velocity page's link to the interpretation step
inline constexpr int kStrShvLinkCaption = 59300;  // %i: the step's number, %s: its title
// The last things a musician meets in the window (59100-59199)
inline constexpr int kStrBuiltInSynthesizer = 59100;  // the built-in synthesizer in the MIDI output list

// The sound engine's plug-ins at start and on the Sound page (60200-60299).
inline constexpr int kStrInstrumentsNotListed = 79;  // "%d": the code, start-up goes on
inline constexpr int kStrReverbNotLoaded = 305;      // "%d": the code, start-up goes on
// Why a page's preview cannot play (after string 278), and the Sound page's credits (59600-59699)
inline constexpr int kStrPreviewNeedsFile = 59600;
inline constexpr int kStrPreviewWhilePlaying = 59601;
inline constexpr int kStrPreviewNeedsOneInstrument = 59602;
inline constexpr int kStrCreditsSynthesizer = 59603;
inline constexpr int kStrCreditsSounds = 59604;

// The shell: what the window says and shows
inline constexpr int kStrNotAddedWhilePlaying = 59500;  // its same-named file stands under an entry, and a file plays
inline constexpr int kStrStatusPlayTimePass = 59501;    // status part 1 while a loaded score's playing time is worked out

// Score information labels (the file list's description of a score), each followed by ": "
inline constexpr int kStrInfoDate = 60300;
inline constexpr int kStrInfoAuthor = 60301;
inline constexpr int kStrInfoKeywords = 60302;
inline constexpr int kStrInfoComment = 60303;
// Reading MIDI files
inline constexpr int kStrReadingMidiTrack = 62400;  // "%d", "%d": the track from 1 and the track count

// The Sound page's effects and the settings that keep them (60480-60499)
inline constexpr int kStrEffectNotSaved = 60480;  // an added effect the settings could not keep

// The file list while the playing times are measured after an opening (63100-63149)
inline constexpr int kStrTimeBeingMeasured = 63100;

// The window's question and hints that say what they mean (64700-64799)
inline constexpr int kStrProfileEntriesNowName = 64700;  // "%s": the files at the chosen places now
inline constexpr int kStrConvertHeaderTip = 64701;       // the MIDI step's check box column, said

// Files that stay, locks that cannot be made, converted files that cannot be read back (64100-64119)
inline constexpr int kStrRemovedFileNotTrashed = 64100;  // "%s": the file's name; its entry is gone
inline constexpr int kStrMidiNotMeasured = 64101;        // "%s": the converted files, one a line
inline constexpr int kStrProjectNotLocked = 64102;       // "%s", "%s": the project and its lock file
inline constexpr int kStrKeptSettingsNotTaken = 64150;  // "%s": the files, one a line

}  // namespace qvp3
