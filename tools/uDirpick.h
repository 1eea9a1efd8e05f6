// Dirpick: asks the installing user for the folder that holds the MySQL command-line client
// and records it as [Main] Dir in MySqlDirDef.ini beside the program, where the installation
// reads it. The whole run happens at the first timer tick: the folder browser is shown again
// until a folder holding the client is chosen or the user cancels; then the program ends.
// Thread rule: everything runs on the main thread.
#pragma once

#include <string>

#include "platform/ui.h"

namespace kv::dirpick {

// The client's file name, which the chosen folder must hold.
inline constexpr const char* kClientFile = "mysql";
// The settings file beside the program.
inline constexpr const char* kDefFile = "MySqlDirDef.ini";
// The browser's title.
inline constexpr const char* kBrowseTitle = "Select the directory with \"mysql.exe\":";

// Shows the folder browser (through the layer's dialog provider). True with the chosen
// folder, as the browser returns it; false when the user cancels.
bool BrowseForFolder(std::string& folder);

// The main form.
class TForm1 : public TForm {
 public:
  TForm1();
  void Timer1Timer();

  // The program's exit code: 1 when the user cancelled and nothing was recorded, or the
  // settings file could not be written (a close by SIGTERM leaves it 0).
  int exitCode = 0;
  TTimer Timer1{20, true};
};

}  // namespace kv::dirpick
