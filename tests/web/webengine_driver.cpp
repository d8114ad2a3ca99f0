// Drives a page in QtWebEngine, the engine of the program's embedded web view, for the
// editor's browser test in that engine.
//
//   editor_webengine_driver <page address> <script file> [seconds, default 120]
//
// Loads the page off screen and runs the script in it every quarter second. The script
// returns a text; each non-empty one is printed on its own line. The driver exits 0 once a
// text starts with "DONE ok", 1 once one starts with "DONE" otherwise, and 2 when the time
// runs out. The page's console messages are printed as "console: ...".
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>

namespace {

class ConsolePage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                const QString& source) override {
    std::printf("console: %s (%s:%d)\n", qPrintable(message), qPrintable(source.section('/', -1)),
                line);
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: editor_webengine_driver <page address> <script file> [seconds]\n");
    return 2;
  }
  // No display is needed, and Chromium's sandbox refuses to start as root.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QApplication app(argc, argv);

  QFile scriptFile(QString::fromLocal8Bit(argv[2]));
  if (!scriptFile.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  const QString script = QString::fromUtf8(scriptFile.readAll());
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 120;

  QWebEngineView view;
  auto* page = new ConsolePage(&view);
  view.setPage(page);
  view.resize(1280, 800);
  view.show();
  page->load(QUrl(QString::fromUtf8(argv[1])));

  QTimer::singleShot(seconds * 1000, &app, [&app] {
    std::printf("the page did not finish within the time\n");
    app.exit(2);
  });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    page->runJavaScript(script, [&app](const QVariant& result) {
      const QString text = result.toString();
      if (text.isEmpty()) return;
      std::printf("%s\n", qPrintable(text));
      std::fflush(stdout);
      if (text.startsWith(QStringLiteral("DONE ok"))) app.exit(0);
      else if (text.startsWith(QStringLiteral("DONE"))) app.exit(1);
    });
  });
  poll.start(250);
  return app.exec();
}
