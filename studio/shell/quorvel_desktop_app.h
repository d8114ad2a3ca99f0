// The UI module's root: the capture client on the channel "quorvel/capture" and the one
// page. The host's UI engine owns this widget; destroying it ends the page (which stops
// the studio server) and then the client.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "pelko/binary_messenger.h"
#include "studio/shell/method_channel_capture_backend.h"
#include "studio/shell/studio_home_page.h"

namespace pelko {
class PluginRegistrar;
}

namespace veltrano::studio {

inline constexpr const char* kApplicationTitle = "Veltrano · Windows Recorder & Studio";

class QuorvelDesktopApp : public QWidget {
  Q_OBJECT
 public:
  QuorvelDesktopApp(pelko::BinaryMessenger& messenger, pelko::PluginRegistrar* registrar,
                    std::vector<std::string> arguments);
  ~QuorvelDesktopApp() override;

  MethodChannelCaptureBackend& backend() { return *backend_; }
  StudioHomePage& page() { return *page_; }
  const std::vector<std::string>& arguments() const { return arguments_; }

 private:
  std::unique_ptr<MethodChannelCaptureBackend> backend_;
  StudioHomePage* page_ = nullptr;
  std::vector<std::string> arguments_;
};

}  // namespace veltrano::studio
