// Connection control: restarting Upgrade mode, opening and changing the port,
// polling, choosing the file, the Enter key, the operator key sequences and
// the mode commands.
#include "main/main_window.h"

#include "platform/errors.h"

namespace stb {

namespace {
constexpr int kPollInterval = 100;
constexpr uint8_t kPollByte = 0x1F;
constexpr uint8_t kRestartByte = 0x07;

// Advances a key-sequence matcher by one key. After a mismatch the match
// restarts at 2 when the key is the sequence's first character, else at 1.
int32_t AdvanceMatch(const std::string& seq, int32_t pos, char key) {
  const int32_t n = static_cast<int32_t>(seq.size());
  if (pos >= 1 && pos <= n && seq[static_cast<size_t>(pos - 1)] == key) return pos + 1;
  if (n > 0 && seq[0] == key) return 2;
  return 1;
}
}  // namespace

void TMainFrm::OpenLine() {
  VaComm1.OpenPort();
  FLineOpen = true;
}

void TMainFrm::CloseLine() {
  FLineOpen = false;
  VaComm1.ClosePort();
}

void TMainFrm::ResetTransfer() {
  EnableControls(true);
  FFlashInfoCapture = false;
  FLineBuffer.clear();
  FTotalSum = 0;
  FBlockCounter = 0.0;
  // A download left behind ends here: its stream would keep the image from
  // loading again, and its last block must not be served to the next box
  // before that box's own "REQUEST_DOWNLOAD".
  FImageStream.reset();
  FServeBlocks = false;
}

void TMainFrm::ReportOpenFailure(const char* message, const std::string& cause) {
  Timer1.Stop();
  Log(VaComm1.DeviceName() + " Disconnected !");
  ui_.ShowMessage(message, cause);
  bbConnect.SetCaption("Disconnected");
  bbConnect.SetVisible(true);
  EndTransfer(TEndReason::PortNotOpened, cause);
}

void TMainFrm::RestartUpgradeMode() {
  ResetTransfer();
  Memo2.Clear();
  // An upload that did not finish is dropped with its temporary file.
  AbandonDbUpload();
  FRawDbMode = false;
  FTransferMode = TTransferMode::Upgrade;
  Log("[ Upgrade mode. ]");
  if (!Timer1.Running()) Timer1.SetInterval(kPollInterval);
  if (FEngineerMode) Log("Engineer Mode");
  if (FSupervisorMode) Log("Supervisor Mode");
  pb1.SetPosition(0);
  pb2.SetPosition(0);
  labelFileSize.SetCaption("(  /  )");
  if (LoadImageHeader() && !VaComm1.IsOpen()) {
    std::string cause;
    try {
      OpenLine();
    } catch (const ESerialError& e) {
      cause = e.what();
    }
    if (cause.empty()) {
      bbConnect.SetVisible(false);
      bbConnect.SetCaption("Connected");
      if (BannerEdition()) {
        lblLogoName.SetCaption(FBannerText);
        lblLogoName.SetFontColor(clBtnHighlight);
        lblLogoName.SetColor(clGray);
      }
    } else {
      ReportOpenFailure("Serial Port Open Error", cause);
    }
  }
  VaComm1.SendByte(kRestartByte);
}

void TMainFrm::Timer1Timer() { VaComm1.SendByte(kPollByte); }

void TMainFrm::Open1Click() {
  OD1.InitialDir = FCurrentDir;
  if (!ui_.ExecuteOpenDialog(OD1)) return;
  // The chosen file's folder becomes the window's current directory, where
  // the temporary files of the database transfers are made.
  const std::string chosen = InCurrentDir(OD1.FileName);
  const std::string folder = FolderOf(chosen);
  if (!folder.empty()) FCurrentDir = folder;
  edFileName.SetText(chosen);
  FFileName = edFileName.Text();
  if (LoadImageHeader() && !VaComm1.IsOpen()) {
    try {
      OpenLine();
    } catch (const ESerialError& e) {
      ReportOpenFailure("Serial Port Open Error", e.what());
      return;
    }
    bbConnect.SetVisible(false);
    bbConnect.SetCaption("Connected");
  }
}

void TMainFrm::cbPortChange() {
  Timer1.Stop();
  if (VaComm1.IsOpen()) CloseLine();
  VaComm1.SetDeviceName(cbPort.Text());
  try {
    OpenLine();
  } catch (const ESerialError& e) {
    Log(VaComm1.DeviceName() + " Disconnected !");
    ui_.ShowMessage("This Port is not Available !!", e.what());
    bbConnect.SetCaption("Disconnected");
    bbConnect.SetVisible(true);
    EndTransfer(TEndReason::PortNotOpened, e.what());
    return;
  }
  bbConnect.SetVisible(false);
  bbConnect.SetCaption("Connected");
  Log(VaComm1.DeviceName() + " Connected !");
  if (!Timer1.Running()) Timer1.SetInterval(kPollInterval);
}

void TMainFrm::bbConnectClick() {
  if (!VaComm1.IsOpen()) RestartUpgradeMode();
}

void TMainFrm::SpeedButton1Click() {
  if (!VaComm1.IsOpen()) {
    try {
      OpenLine();
    } catch (const ESerialError& e) {
      Timer1.Stop();
      Log(VaComm1.DeviceName() + " Disconnected !");
      ui_.ShowMessage("Serial Port Open Error", e.what());
      EndTransfer(TEndReason::PortNotOpened, e.what());
    }
  }
  if (!Timer1.Running()) Timer1.SetInterval(kPollInterval);
}

void TMainFrm::FormKeyPress(char key) {
  FSupervisorMatch = AdvanceMatch(FSupervisorCode, FSupervisorMatch, key);
  FEngineerMatch = AdvanceMatch(FEngineerCode, FEngineerMatch, key);
  if (!VaComm1.IsOpen() && key == '\r') RestartUpgradeMode();
  if (FSupervisorMatch == FSupervisorDone) {
    FSupervisorMode = true;
    Log("Supervisor Mode");
  }
  if (FEngineerMatch == FEngineerDone && FEdition == "ZELT") {
    FEngineerMode = true;
    Log("Engineer Mode");
  }
}

// The three mode commands share their steps; only the texts, the mode and
// the database area differ.
void TMainFrm::SwitchTransferMode(TTransferMode mode, const char* download_text, const char* flash_text,
                                  const char* log_line) {
  if (FTransferMode == mode) return;
  lableDownLoad.SetCaption(download_text);
  lableFlashWrite.SetCaption(flash_text);
  FRawDbMode = false;
  RestartUpgradeMode();
  Memo2.Clear();
  FTransferMode = mode;
  if (mode == TTransferMode::DbUpload) SelectDbArea();
  Log(log_line);
  if (!Timer1.Running()) Timer1.SetInterval(kPollInterval);
}

void TMainFrm::rdUpgradeClick() {
  SwitchTransferMode(TTransferMode::Upgrade, "Download", "Flash Write", "[ Upgrade mode. ]");
}

void TMainFrm::rdDbtoPCClick() {
  SwitchTransferMode(TTransferMode::DbUpload, "DB upload", "", "[ DB upload mode. STB--->PC ]");
}

void TMainFrm::rdDBtoSTBClick() {
  SwitchTransferMode(TTransferMode::DbDownload, "DB Download", "Flash Write", "[ DB download mode. PC--->STB ]");
}

}  // namespace stb
