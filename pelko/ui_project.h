// Where the UI engine finds the UI module and what it hands the module's entry.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pelko {

struct UiProject {
  std::filesystem::path assetsPath;  // data/pelko_assets
  std::filesystem::path modulePath;  // data/app.so
  std::vector<std::string> arguments;

  // The data folder beside the running executable, never the working folder, so the
  // program finds its module wherever it is started from. Each engine library defines it
  // with its platform's way of finding the executable.
  static UiProject BesideExecutable(std::vector<std::string> arguments);

  static UiProject InDataFolder(const std::filesystem::path& dataFolder,
                                std::vector<std::string> arguments) {
    UiProject project;
    project.assetsPath = dataFolder / "pelko_assets";
    project.modulePath = dataFolder / "app.so";
    project.arguments = std::move(arguments);
    return project;
  }
};

}  // namespace pelko
