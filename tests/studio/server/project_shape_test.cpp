// What the server accepts as a project file: the program's own files in any layout, and
// nothing that the editor could not open again.
#include "studio/server/project_shape.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "studio/data/project_file.h"
#include "studio/data/zoom.h"

namespace veltrano::studio {
namespace {

using Json = nlohmann::ordered_json;

// A project file as the program writes it: every event type, two zoom segments with
// keyframes.
std::string programsProjectFile(MotionPresetId preset = MotionPresetId::app) {
  // The capture is 1280 by 720 at 30 fps and lasts 5'000'000 µs. The time-edit cases below depend
  // on that length: a cut ending at 5'000'001 is past the end, and a split at 5'000'000 is not
  // inside the recording.
  StoppedCapture capture;
  capture.width = 1280;
  capture.height = 720;
  capture.fps = 30;
  capture.durationUs = 5'000'000;
  // Every event type appears (move, down, up, wheel), and the list has eight entries, so cases can
  // reach cursorEvents[7] and erase tUs from cursorEvents[3].
  capture.events = {
      {0, 0.1, 0.2, "move", 0},         {50'000, 0.5, 0.5, "down", 0},
      {120'000, 0.5, 0.5, "up", 0},     {400'000, 0.0, 1.0, "wheel", 0},
      {700'000, 1.0, 0.0, "down", 2},   {2'500'000, 0.8, 0.1, "down", 0},
      {2'800'000, 0.6, 0.3, "down", 0}, {3'500'000, 0.3, 0.6, "down", 0},
  };
  // The zoom segments come from the program's own generator fed these clicks, not from
  // hand-written JSON, so any change to the generator changes this fixture too.
  const std::vector<ZoomSegment> segments =
      generateAutoZoomSegments(capture.events, capture.durationUs);
  // The label mixes non-ASCII text with escaped quotes, so the checked file exercises UTF-8 and
  // string escapes. The bad-UTF-8 case later finds this label and overwrites its first 3 bytes.
  return buildProjectSpecJson(capture, "演示 \"Quorvel\" 窗口", preset, segments);
}

// The preset is passed to the builder, so the output for each of the three presets must pass on
// its own.
TEST(ProjectShapeTest, TheProgramsOwnFilesAreProjectFiles) {
  for (const MotionPresetId preset :
       {MotionPresetId::saas, MotionPresetId::app, MotionPresetId::game}) {
    const std::string text = programsProjectFile(preset);
    // ASSERT ends the test if the generator ever yields a different count; later cases index
    // zoomSegments[0] and [1] and need both.
    ASSERT_EQ(Json::parse(text)["zoomSegments"].size(), 2u);  // the fixture has what it claims
    EXPECT_EQ(projectShapeError(text), std::nullopt);
    // Layout is free, and so are keys the program does not know.
    Json compact = Json::parse(text);
    compact["editor"] = {{"trimStartUs", 100}};
    compact["zoomSegments"][0]["label"] = "intro";
    EXPECT_EQ(projectShapeError(compact.dump()), std::nullopt);
  }
}

// One refusal: a name printed on failure, a mutation applied to a fresh copy of the fixture, and
// the exact error expected, which starts with the path to the bad value, such as "source.fps" or
// "cursorEvents[1].xNorm".
struct ShapeCase {
  std::string name;
  std::function<void(Json&)> change;
  std::string error;
};

TEST(ProjectShapeTest, AnythingTheEditorCouldNotOpenIsRefusedNamingThePlace) {
  // Each case breaks one thing in an otherwise valid file, so exactly one error is expected. Note
  // that fps 30.0 is refused as "not an integer": a JSON float is refused even when its value is
  // whole. The stiffness and mass cases give one message naming cursorPhysics rather than a field.
  const std::vector<ShapeCase> cases = {
      {"version", [](Json& p) { p["version"] = 2; }, "version: not 1"},
      {"no source", [](Json& p) { p.erase("source"); }, "source: missing"},
      {"source not object", [](Json& p) { p["source"] = "x"; }, "source: not an object"},
      {"label", [](Json& p) { p["source"]["label"] = 5; }, "source.label: not a text"},
      {"width", [](Json& p) { p["source"]["width"] = 0; }, "source.width: not above 0"},
      {"height", [](Json& p) { p["source"]["height"] = -720; }, "source.height: not above 0"},
      {"fps fraction", [](Json& p) { p["source"]["fps"] = 30.0; }, "source.fps: not an integer"},
      {"fps", [](Json& p) { p["source"]["fps"] = 241; }, "source.fps: outside 1 to 240"},
      {"duration", [](Json& p) { p["source"]["durationUs"] = -1; }, "source.durationUs: below 0"},
      {"alpha", [](Json& p) { p["source"]["hasAlphaCursor"] = 0; },
       "source.hasAlphaCursor: not true or false"},
      {"events", [](Json& p) { p["cursorEvents"] = Json::object(); }, "cursorEvents: not an array"},
      {"event", [](Json& p) { p["cursorEvents"][2] = 7; }, "cursorEvents[2]: not an object"},
      {"event x", [](Json& p) { p["cursorEvents"][1]["xNorm"] = 1.5; },
       "cursorEvents[1].xNorm: outside 0 to 1"},
      {"event y", [](Json& p) { p["cursorEvents"][7]["yNorm"] = "0.5"; },
       "cursorEvents[7].yNorm: not a number"},
      {"event type", [](Json& p) { p["cursorEvents"][0]["type"] = "drag"; },
       "cursorEvents[0].type: not move, down, up or wheel"},
      {"event time", [](Json& p) { p["cursorEvents"][3].erase("tUs"); },
       "cursorEvents[3].tUs: missing"},
      {"segments", [](Json& p) { p.erase("zoomSegments"); }, "zoomSegments: missing"},
      {"segment end",
       [](Json& p) { p["zoomSegments"][0]["endUs"] = p["zoomSegments"][0]["startUs"]; },
       "zoomSegments[0].endUs: not after startUs"},
      {"segment scale", [](Json& p) { p["zoomSegments"][1]["scale"] = 0.9; },
       "zoomSegments[1].scale: below 1"},
      {"segment ease", [](Json& p) { p["zoomSegments"][0]["easeInMs"] = -1; },
       "zoomSegments[0].easeInMs: below 0"},
      {"segment id", [](Json& p) { p["zoomSegments"][0]["id"] = nullptr; },
       "zoomSegments[0].id: not a text"},
      {"keyframe", [](Json& p) { p["zoomSegments"][1]["keyframes"][0]["targetY"] = -0.1; },
       "zoomSegments[1].keyframes[0].targetY: outside 0 to 1"},
      {"stops", [](Json& p) { p["style"]["gradientStops"][1] = 1; },
       "style.gradientStops[1]: not a text"},
      {"padding", [](Json& p) { p["style"]["paddingPct"] = 41; },
       "style.paddingPct: outside 0 to 40"},
      {"aspect", [](Json& p) { p["style"].erase("aspectRatio"); }, "style.aspectRatio: missing"},
      {"ripple", [](Json& p) { p["cursorPhysics"]["clickRipple"] = "yes"; },
       "cursorPhysics.clickRipple: not true or false"},
      {"spring", [](Json& p) { p["cursorPhysics"]["stiffness"] = 0.0; },
       "cursorPhysics: a spring without stiffness or mass"},
      {"mass", [](Json& p) { p["cursorPhysics"]["mass"] = -1.0; },
       "cursorPhysics: a spring without stiffness or mass"},
  };
  const Json program = Json::parse(programsProjectFile());
  for (const ShapeCase& c : cases) {
    Json project = program;
    c.change(project);
    // The case name streamed after the check identifies which mutation failed.
    EXPECT_EQ(projectShapeError(project.dump()), c.error) << c.name;
  }
  // A cursor drawn as recorded never runs its spring.
  Json passthrough = program;
  // With passthrough true, a stiffness of 0.0 that is refused above is accepted, so the spring
  // check is skipped for such a cursor.
  passthrough["cursorPhysics"]["passthrough"] = true;
  passthrough["cursorPhysics"]["stiffness"] = 0.0;
  EXPECT_EQ(projectShapeError(passthrough.dump()), std::nullopt);
}

// The looks the style panel can save: each backdrop kind with what it needs, every shape.
TEST(ProjectShapeTest, EveryStyleTheEditorSavesIsKept) {
  const Json program = Json::parse(programsProjectFile());
  std::vector<std::function<void(Json&)>> styles = {
      [](Json& s) { s["backgroundType"] = "solid"; s["backgroundColor"] = "#0A0b0c"; },
      [](Json& s) {
        s["backgroundType"] = "image";
        s["backgroundImage"] = "image-0123456789abcdef.webp";
      },
      // A colour and a picture stay saved while the user is back on a gradient.
      [](Json& s) {
        s["backgroundColor"] = "#ffffff";
        s["backgroundImage"] = "image-0123456789abcdef.jpg";
      },
      [](Json& s) { s["radiusPx"] = 0; s["shadowStrength"] = 0; s["paddingPct"] = 0; },
      [](Json& s) { s["shadowStrength"] = 1.0; },
  };
  // The six aspect ratios are appended after the five hand-written looks, giving 11 entries; on
  // failure the index i names the one refused.
  for (const char* aspect : {"source", "16:9", "9:16", "1:1", "4:3", "4:5"}) {
    styles.push_back([aspect](Json& s) { s["aspectRatio"] = aspect; });
  }
  for (std::size_t i = 0; i < styles.size(); ++i) {
    Json project = program;
    styles[i](project["style"]);
    EXPECT_EQ(projectShapeError(project.dump()), std::nullopt) << i;
  }
}

// The "solid" and "image" cases only switch the kind, and the refusal names the missing colour or
// picture. So the fixture's style has neither key, and the checker requires the matching one only
// for that kind.
TEST(ProjectShapeTest, StylesTheEditorCouldNotDrawAreRefusedNamingThePlace) {
  const std::vector<ShapeCase> cases = {
      {"kind", [](Json& p) { p["style"]["backgroundType"] = "video"; },
       "style.backgroundType: not gradient, solid or image"},
      {"solid without colour", [](Json& p) { p["style"]["backgroundType"] = "solid"; },
       "style.backgroundColor: missing"},
      {"colour name", [](Json& p) { p["style"]["backgroundColor"] = "red"; },
       "style.backgroundColor: not a #rrggbb colour"},
      {"colour short", [](Json& p) { p["style"]["backgroundColor"] = "#fff"; },
       "style.backgroundColor: not a #rrggbb colour"},
      {"colour number", [](Json& p) { p["style"]["backgroundColor"] = 0xffffff; },
       "style.backgroundColor: not a text"},
      {"image without picture", [](Json& p) { p["style"]["backgroundType"] = "image"; },
       "style.backgroundImage: missing"},
      {"picture elsewhere",
       [](Json& p) { p["style"]["backgroundImage"] = "../image-0123456789abcdef.png"; },
       "style.backgroundImage: not the name of a picture of the session"},
      {"picture is the project", [](Json& p) { p["style"]["backgroundImage"] = "project.kettu"; },
       "style.backgroundImage: not the name of a picture of the session"},
      {"picture of another type",
       [](Json& p) { p["style"]["backgroundImage"] = "image-0123456789abcdef.svg"; },
       "style.backgroundImage: not the name of a picture of the session"},
      {"aspect", [](Json& p) { p["style"]["aspectRatio"] = "21:9"; },
       "style.aspectRatio: not source, 16:9, 9:16, 1:1, 4:3 or 4:5"},
      {"radius", [](Json& p) { p["style"]["radiusPx"] = -1; }, "style.radiusPx: below 0"},
      {"shadow", [](Json& p) { p["style"]["shadowStrength"] = 1.5; },
       "style.shadowStrength: outside 0 to 1"},
  };
  // Same pattern as the earlier refusal test: one copy of the fixture for each case, and the exact
  // message compared.
  const Json program = Json::parse(programsProjectFile());
  for (const ShapeCase& c : cases) {
    Json project = program;
    c.change(project);
    EXPECT_EQ(projectShapeError(project.dump()), c.error) << c.name;
  }
}

TEST(ProjectShapeTest, ZoomTimingTheEditorSavesIsKeptAndOutOfRangeRefused) {
  const Json program = Json::parse(programsProjectFile());
  Json kept = program;
  // These are the upper and lower bounds the editor may save: easeInMs 0, easeOutMs 10000, and
  // scale 10.0. The cases below show 10001 and 10.5 refused, so the bounds are inclusive.
  kept["zoomSegments"][0].update({{"easeInMs", 0}, {"easeOutMs", 10000}, {"scale", 10.0},
                                  {"followCursor", true}});
  // followCursor must be a real boolean: both true and false pass, while "yes" and null are
  // refused below.
  kept["zoomSegments"][1]["followCursor"] = false;
  EXPECT_EQ(projectShapeError(kept.dump()), std::nullopt);
  const std::vector<ShapeCase> cases = {
      {"follow", [](Json& p) { p["zoomSegments"][0]["followCursor"] = "yes"; },
       "zoomSegments[0].followCursor: not true or false"},
      {"follow null", [](Json& p) { p["zoomSegments"][1]["followCursor"] = nullptr; },
       "zoomSegments[1].followCursor: not true or false"},
      {"ease out", [](Json& p) { p["zoomSegments"][1]["easeOutMs"] = -5; },
       "zoomSegments[1].easeOutMs: below 0"},
      {"ease in long", [](Json& p) { p["zoomSegments"][0]["easeInMs"] = 10001; },
       "zoomSegments[0].easeInMs: above 10000"},
      {"ease fraction", [](Json& p) { p["zoomSegments"][0]["easeOutMs"] = 12.5; },
       "zoomSegments[0].easeOutMs: not an integer"},
      {"scale large", [](Json& p) { p["zoomSegments"][0]["scale"] = 10.5; },
       "zoomSegments[0].scale: above 10"},
  };
  for (const ShapeCase& c : cases) {
    Json project = program;
    c.change(project);
    EXPECT_EQ(projectShapeError(project.dump()), c.error) << c.name;
  }
}

TEST(ProjectShapeTest, CursorSettingsTheEditorSavesAreKeptAndOthersRefused) {
  const Json program = Json::parse(programsProjectFile());
  Json kept = program;
  // A look of "image" passes only because cursorImage is given with a session picture name. Hot
  // spots at exactly 0.0 and 1.0 show the 0-to-1 range is inclusive.
  kept["cursorPhysics"].update({{"hidden", true},
                                {"look", "image"},
                                {"cursorImage", "image-0123456789abcdef.png"},
                                {"hotSpotX", 0.0},
                                {"hotSpotY", 1.0}});
  EXPECT_EQ(projectShapeError(kept.dump()), std::nullopt);
  // The two non-image looks need no cursorImage.
  for (const char* look : {"light", "dark"}) {
    Json arrow = program;
    arrow["cursorPhysics"]["look"] = look;
    EXPECT_EQ(projectShapeError(arrow.dump()), std::nullopt) << look;
  }
  // The "picture elsewhere" name starts like a valid picture but has "/.." appended, so the name
  // check must match the whole text and not just a prefix.
  const std::vector<ShapeCase> cases = {
      {"hidden", [](Json& p) { p["cursorPhysics"]["hidden"] = 1; },
       "cursorPhysics.hidden: not true or false"},
      {"look", [](Json& p) { p["cursorPhysics"]["look"] = "hand"; },
       "cursorPhysics.look: not light, dark or image"},
      {"picture missing", [](Json& p) { p["cursorPhysics"]["look"] = "image"; },
       "cursorPhysics.cursorImage: missing"},
      {"picture elsewhere",
       [](Json& p) { p["cursorPhysics"]["cursorImage"] = "image-0123456789abcdef.png/.."; },
       "cursorPhysics.cursorImage: not the name of a picture of the session"},
      {"hot spot", [](Json& p) { p["cursorPhysics"]["hotSpotY"] = -0.5; },
       "cursorPhysics.hotSpotY: outside 0 to 1"},
      {"hot spot text", [](Json& p) { p["cursorPhysics"]["hotSpotX"] = "0.5"; },
       "cursorPhysics.hotSpotX: not a number"},
      {"size", [](Json& p) { p["cursorPhysics"]["cursorScale"] = 0.0; },
       "cursorPhysics.cursorScale: not above 0"},
      {"idle", [](Json& p) { p["cursorPhysics"]["hideIdleAfterMs"] = -1; },
       "cursorPhysics.hideIdleAfterMs: below 0"},
  };
  for (const ShapeCase& c : cases) {
    Json project = program;
    c.change(project);
    EXPECT_EQ(projectShapeError(project.dump()), c.error) << c.name;
  }
}

// The editor's time edits of the 5-second fixture: lists it may add after the trim.
Json withTimeEdits() {
  // Trim runs from 0.5 s to 4.5 s. The two cuts touch at 1'500'000, which shows an end equal to
  // the next start counts as in order.
  Json project = Json::parse(programsProjectFile());
  project["trim"] = {{"startUs", 500'000}, {"endUs", 4'500'000}};
  project["cuts"] = Json::array({Json{{"startUs", 1'000'000}, {"endUs", 1'500'000}},
                                 Json{{"startUs", 1'500'000}, {"endUs", 2'000'000}}});
  // The factors sit exactly on the bounds, 0.25 and 4.0. The second speed ends at 5'000'000, equal
  // to the duration, which is accepted.
  project["speeds"] =
      Json::array({Json{{"startUs", 0}, {"endUs", 1'000'000}, {"factor", 0.25}},
                   Json{{"startUs", 3'000'000}, {"endUs", 5'000'000}, {"factor", 4.0}}});
  // Splits are bare integers in µs and must rise strictly; the repeated-value case below shows
  // that.
  project["splits"] = Json::array({2'500'000, 2'600'000});
  return project;
}

TEST(ProjectShapeTest, CutsSpeedsAndSplitsInTimeOrderInsideTheRecordingAreKept) {
  const Json project = withTimeEdits();
  EXPECT_EQ(projectShapeError(project.dump()), std::nullopt);
  // Empty lists are lists, and a whole-number factor is a number.
  Json empty = project;
  empty["cuts"] = Json::array();
  // A factor of 2, written as a JSON integer, passes. So factor accepts any number, unlike
  // startUs, which must be an integer.
  empty["speeds"] = Json::array({Json{{"startUs", 0}, {"endUs", 10}, {"factor", 2}}});
  empty["splits"] = Json::array();
  EXPECT_EQ(projectShapeError(empty.dump()), std::nullopt);
}

TEST(ProjectShapeTest, TimeEditsThePlayerCouldNotFollowAreRefusedNamingThePlace) {
  // Cuts, speeds and splits are compared against the recording's 5'000'000 µs, not the trim. For
  // example, a cut ending at 5'000'001 is refused even though the trim already stops at 4'500'000.
  const std::vector<ShapeCase> cases = {
      {"cuts not a list", [](Json& p) { p["cuts"] = Json::object(); }, "cuts: not an array"},
      {"cut not object", [](Json& p) { p["cuts"][0] = 3; }, "cuts[0]: not an object"},
      {"cut start missing", [](Json& p) { p["cuts"][1].erase("startUs"); },
       "cuts[1].startUs: missing"},
      {"cut start fraction", [](Json& p) { p["cuts"][0]["startUs"] = 1.5; },
       "cuts[0].startUs: not an integer"},
      {"cut before start", [](Json& p) { p["cuts"][0]["startUs"] = -1; },
       "cuts[0].startUs: below 0"},
      {"cut empty", [](Json& p) { p["cuts"][0]["endUs"] = 1'000'000; },
       "cuts[0].endUs: not after startUs"},
      {"cut past end", [](Json& p) { p["cuts"][1]["endUs"] = 5'000'001; },
       "cuts[1].endUs: after the recording's end"},
      {"cuts overlap", [](Json& p) { p["cuts"][1]["startUs"] = 1'400'000; },
       "cuts[1].startUs: before the end of the one ahead of it"},
      {"cuts unsorted",
       [](Json& p) {
         // Swapping the two cuts puts 1'000'000 after an end of 1'500'000, so the error lands on
         // cuts[1].startUs, the same message as an overlap.
         p["cuts"] = Json::array({p["cuts"][1], p["cuts"][0]});
       },
       "cuts[1].startUs: before the end of the one ahead of it"},
      {"nothing left",
       [](Json& p) {
         // The single cut from 0.4 s to 4.6 s covers the whole trim from 0.5 s to 4.5 s, so
         // nothing is left to play.
         p["cuts"] = Json::array({Json{{"startUs", 400'000}, {"endUs", 4'600'000}}});
       },
       "cuts: nothing of the recording is left to play"},
      {"nothing left in two",
       [](Json& p) {
         // Neither cut alone covers the trim from 0.5 s to 4.5 s, but 0–2.0 s and 2.0–4.5 s
         // together do. So the checker adds the cuts up, not just each one on its own.
         p["cuts"] = Json::array({Json{{"startUs", 0}, {"endUs", 2'000'000}},
                                  Json{{"startUs", 2'000'000}, {"endUs", 4'500'000}}});
       },
       "cuts: nothing of the recording is left to play"},
      {"speeds not a list", [](Json& p) { p["speeds"] = 2; }, "speeds: not an array"},
      {"factor missing", [](Json& p) { p["speeds"][0].erase("factor"); },
       "speeds[0].factor: missing"},
      {"factor text", [](Json& p) { p["speeds"][0]["factor"] = "2"; },
       "speeds[0].factor: not a number"},
      {"factor slow", [](Json& p) { p["speeds"][0]["factor"] = 0.2; },
       "speeds[0].factor: outside 0.25 to 4"},
      {"factor fast", [](Json& p) { p["speeds"][1]["factor"] = 4.01; },
       "speeds[1].factor: outside 0.25 to 4"},
      {"factor zero", [](Json& p) { p["speeds"][1]["factor"] = 0; },
       "speeds[1].factor: outside 0.25 to 4"},
      {"speeds overlap", [](Json& p) { p["speeds"][1]["startUs"] = 999'999; },
       "speeds[1].startUs: before the end of the one ahead of it"},
      {"speed past end", [](Json& p) { p["speeds"][1]["endUs"] = 6'000'000; },
       "speeds[1].endUs: after the recording's end"},
      {"splits not a list", [](Json& p) { p["splits"] = Json::object(); }, "splits: not an array"},
      {"split fraction", [](Json& p) { p["splits"][1] = 2.5; }, "splits[1]: not an integer"},
      {"split at zero", [](Json& p) { p["splits"][0] = 0; }, "splits[0]: not inside the recording"},
      {"split at end", [](Json& p) { p["splits"][1] = 5'000'000; },
       "splits[1]: not inside the recording"},
      {"split repeated", [](Json& p) { p["splits"][1] = 2'500'000; },
       "splits[1]: not after the one ahead of it"},
  };
  // Cases here mutate the time-edit project, not the bare fixture, since they index cuts, speeds
  // and splits.
  const Json edited = withTimeEdits();
  for (const ShapeCase& c : cases) {
    Json project = edited;
    c.change(project);
    EXPECT_EQ(projectShapeError(project.dump()), c.error) << c.name;
  }
}

// The editor's sound levels of a recording with a microphone and the system's sound.
Json withAudioMix() {
  Json project = Json::parse(programsProjectFile());
  // Streams 1 and 2 carry sound. An empty device text is accepted on a track.
  project["audioTracks"] = Json::array(
      {Json{{"kind", "microphone"}, {"stream", 1}, {"device", "usb-mic"}, {"state", "ok"}},
       Json{{"kind", "system"}, {"stream", 2}, {"device", ""}, {"state", "ok"}}});
  // Volumes sit exactly on the 0-to-2 bounds, and one stream is muted.
  project["audioMix"] =
      Json::array({Json{{"stream", 1}, {"volume", 0.0}, {"muted", false}},
                   Json{{"stream", 2}, {"volume", 2.0}, {"muted", true}}});
  return project;
}

TEST(ProjectShapeTest, SoundLevelsTheEditorSavesAreKept) {
  const Json project = withAudioMix();
  EXPECT_EQ(projectShapeError(project.dump()), std::nullopt);
  Json other = project;
  other["audioMix"] = Json::array();
  EXPECT_EQ(projectShapeError(other.dump()), std::nullopt);
  // A whole-number volume is a number; a stream need not be one the file names.
  other["audioMix"] = Json::array({Json{{"stream", 7}, {"volume", 1}, {"muted", false}}});
  EXPECT_EQ(projectShapeError(other.dump()), std::nullopt);
}

TEST(ProjectShapeTest, SoundLevelsTheEditorCouldNotPlayAreRefusedNamingThePlace) {
  // Volume must be a number but not an integer: a whole-number 1 passes above, while "1" as text
  // is refused. Streams 0 and -1 are "not a sound stream", so only positive stream numbers pass
  // these cases.
  const std::vector<ShapeCase> cases = {
      {"not a list", [](Json& p) { p["audioMix"] = Json::object(); }, "audioMix: not an array"},
      {"entry not object", [](Json& p) { p["audioMix"][0] = 1; }, "audioMix[0]: not an object"},
      {"stream missing",
       [](Json& p) {
         // Adding "gain" keeps three keys. Set beside the "key missing" case, where two keys give
         // the key-set message, this shows the key count is tested before each named field.
         p["audioMix"][1].erase("stream");
         p["audioMix"][1]["gain"] = 1;
       },
       "audioMix[1].stream: missing"},
      {"stream fraction", [](Json& p) { p["audioMix"][0]["stream"] = 1.5; },
       "audioMix[0].stream: not an integer"},
      {"stream of the video", [](Json& p) { p["audioMix"][0]["stream"] = 0; },
       "audioMix[0].stream: not a sound stream"},
      {"stream negative", [](Json& p) { p["audioMix"][1]["stream"] = -1; },
       "audioMix[1].stream: not a sound stream"},
      {"stream twice", [](Json& p) { p["audioMix"][1]["stream"] = 1; },
       "audioMix[1].stream: named twice"},
      {"volume text", [](Json& p) { p["audioMix"][0]["volume"] = "1"; },
       "audioMix[0].volume: not a number"},
      {"volume below", [](Json& p) { p["audioMix"][0]["volume"] = -0.01; },
       "audioMix[0].volume: outside 0 to 2"},
      {"volume above", [](Json& p) { p["audioMix"][1]["volume"] = 2.01; },
       "audioMix[1].volume: outside 0 to 2"},
      {"muted missing",
       [](Json& p) {
         // Same trick: "mute" replaces "muted", so the count stays three and the error names muted
         // as missing.
         p["audioMix"][0].erase("muted");
         p["audioMix"][0]["mute"] = true;
       },
       "audioMix[0].muted: missing"},
      {"muted text", [](Json& p) { p["audioMix"][0]["muted"] = "no"; },
       "audioMix[0].muted: not true or false"},
      {"extra key", [](Json& p) { p["audioMix"][1]["pan"] = 0.5; },
       "audioMix[1]: not just a stream, a volume and muted"},
      {"key missing", [](Json& p) { p["audioMix"][1].erase("muted"); },
       "audioMix[1]: not just a stream, a volume and muted"},
  };
  const Json mixed = withAudioMix();
  for (const ShapeCase& c : cases) {
    Json project = mixed;
    c.change(project);
    EXPECT_EQ(projectShapeError(project.dump()), c.error) << c.name;
  }
}

TEST(ProjectShapeTest, TextsThatAreNotOneJsonObjectAreRefused) {
  const std::string program = programsProjectFile();
  std::string badUtf8 = program;
  // The 3 bytes become a multi-byte lead byte followed by two spaces, which is not valid UTF-8
  // while the rest of the text stays valid JSON.
  badUtf8.replace(badUtf8.find("演示"), 3, "\xE6\x20\x20");
  std::string twice = program;
  // The 12 replaced characters are `"version": 1` exactly as the builder spaces them. Some parsers
  // would keep only one of two equal keys, so the checker must find the duplicate itself.
  twice.replace(twice.find("\"version\": 1"), 12, "\"version\": 1, \"version\": 2");
  // The cases cover an empty text, a truncated text (last character dropped), a second value after
  // the object, a top-level array, and a repeated key.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not UTF-8 JSON: "},
      {"not json", "not UTF-8 JSON: "},
      {program.substr(0, program.size() - 1), "not UTF-8 JSON: "},
      {program + "{}", "not UTF-8 JSON: "},
      {badUtf8, "not UTF-8 JSON: "},
      {"[]", "project: not an object"},
      {twice, "project: names \"version\" twice"},
  };
  for (const auto& [text, error] : cases) {
    const std::optional<std::string> found = projectShapeError(text);
    ASSERT_TRUE(found.has_value()) << text.substr(0, 40);
    EXPECT_EQ(found->substr(0, error.size()), error) << text.substr(0, 40) << " → " << *found;
  }
}

}  // namespace
}  // namespace veltrano::studio
