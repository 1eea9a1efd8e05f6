// Dirpick's folder loop and form.
#include "tools/uDirpick.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/inifile.h"

namespace kv::dirpick {

bool BrowseForFolder(std::string& folder) {
  std::string chosen;
  if (!BrowseForFolderDialog(kBrowseTitle, chosen) || chosen.empty()) return false;
  folder = chosen;
  return true;
}

TForm1::TForm1() {
  TFont font;
  font.name = "Tahoma";
  font.size = 8;
  SetFont(font);
  SetCaption("Directory selection");
  SetBorderStyle(TBorderStyle::Dialog);
  SetPosition(TFormPosition::ScreenCenter);
  SetClientSize(195, 89);
  Timer1.OnTimer = [this] { Timer1Timer(); };
}

void TForm1::Timer1Timer() {
  Timer1.SetEnabled(false);
  for (;;) {
    std::string folder;
    if (!BrowseForFolder(folder)) {
      // A cancel records nothing; the installation must hear of it. A close by the system
      // (SIGTERM) is no failure.
      if (!Closed() && !Application().Terminated()) {
        std::fprintf(stderr, "Dirpick: no folder chosen; nothing was recorded\n");
        exitCode = 1;
      }
      break;
    }
    if (FileExists(folder + "/" + kClientFile)) {
      TIniFile ini(ProgramFolder() + kDefFile);
      if (!ini.WriteString("Main", "Dir", folder)) {
        std::fprintf(stderr, "%s cannot be written\n", ini.FileName().c_str());
        exitCode = 1;
      }
      break;
    }
  }
  Close();
}

}  // namespace kv::dirpick
