// The editor's changes to a project file, and the rewrite that applies them without the
// cursor track passing through anyone's hands.
//
// An edits document is a JSON object that names only the parts the user can change: any
// of "zoomSegments", "style", "cursorPhysics" (the program's own keys), "trim" (the
// kept span, {"startUs", "endUs"}), "cuts" (deleted spans, [{"startUs", "endUs"}]),
// "speeds" (spans played faster or slower, [{"startUs", "endUs", "factor"}]), "splits"
// (the instants the user split the timeline at, [tUs]) and "audioMix" (how loud each sound
// stream plays, [{"stream", "volume", "muted"}]). A part that is named replaces the
// file's part whole; a part that is not named stays as it is. The document never carries
// the cursor track, so an edit of an hour-long recording is a few kilobytes.
//
// The rewrite keeps every byte of the file that the edit does not replace: the cursor
// track, keys the program does not know, their order and layout. A part the file does not
// have yet is added after the last key, so readers that stop at the keys they know read the
// new file as before.
#pragma once

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltrano::studio {

// An edits document or a project file that cannot take part in an edit; the text names
// what is wrong ("unknown part \"cursorEvents\"").
class ProjectEditsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The parts an edit may replace, in the order they are added to a file that lacks them.
// A file nothing was cut, sped up or split in never gains the later ones, so it reads
// exactly as before.
inline constexpr std::string_view kEditableProjectParts[] = {
    "zoomSegments", "style", "cursorPhysics", "trim", "cuts", "speeds", "splits", "audioMix"};

struct ProjectEdits {
  // The parts the document names, in the order of kEditableProjectParts, each as it will
  // be written: doubles of the format as doubles, positions rounded to five decimals.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> parts;
};

// Reads an edits document. Raises ProjectEditsError when it is not a JSON object, names a
// part twice, or names anything but the editable parts. Whether each part has the right
// shape is judged on the edited file (project_shape.h), which knows the whole format.
ProjectEdits parseProjectEdits(std::string_view text);

// A project file with an edit applied, as pieces of text: unchanged spans point into the
// original text, which must outlive this object.
class EditedProjectText {
 public:
  // Raises ProjectEditsError when `original` is not a JSON object at its top.
  EditedProjectText(std::string_view original, const ProjectEdits& edits);
  EditedProjectText(const EditedProjectText&) = delete;
  EditedProjectText& operator=(const EditedProjectText&) = delete;

  // Hands the whole new text to `sink`, piece by piece; nothing is copied whole.
  void write(const std::function<void(std::string_view)>& sink) const;
  // The new text with an empty cursor track: everything an edit can have changed, small
  // enough to check whole however long the recording was.
  std::string textWithoutTrack() const;

 private:
  struct Piece {
    std::string_view text;  // into the original, or into `_written`
    bool isTrack = false;
  };
  std::deque<std::string> _written;  // the edited parts' texts; pieces point into them
  std::vector<Piece> _pieces;
};

}  // namespace veltrano::studio
