// Start-up, settings, close and the enabled state of the operator's commands.
#include "main/main_window.h"

#include <iterator>

#include "main/text_util.h"
#include "platform/errors.h"

namespace stb {

namespace {
// One row per edition: what the build's edition sets at start-up.
struct TEditionRow {
  const char* edition;
  const char* caption_prefix;  // followed by the version text
  bool banner_visible;
  const char* banner_caption;  // null: the layout's text stays
  TColor banner_color;
  TForm::Icon icon;
  const char* image_magic;
  bool sign_patch;
  const char* supervisor_code;
  const char* banner_text;  // shown when the port opens
};

constexpr TEditionRow kEditions[] = {
    {"QUARTZLINE", "QUARTZ LINE UPGRADE ", false, nullptr, clGray, TForm::Icon::Own, "QZLQZLQZL1", true, "pebbleox",
     "QUARTZLINE"},
    {"VALOTRON", "VALOTRON UPGRADE ", true, "VALOTRON", clGreen, TForm::Icon::Main, "ZELT", false, "80619",
     "VALOTRON"},
    {"FACTORY", "FACTORY UPGRADE ", true, "FACTORY ONLY", clGreen, TForm::Icon::Main, "ZELT", false, "80619",
     "FACTORY ONLY"},
    {"ZELT", "UPGRADE TOOL ", true, nullptr, clGray, TForm::Icon::Main, "ZELT", false, "80619",
     "Simple and Speedy"},
};

// Editions are compared exactly; any other name gets the standard row.
const TEditionRow& EditionRow(const std::string& edition) {
  for (const TEditionRow& row : kEditions)
    if (edition == row.edition) return row;
  return kEditions[std::size(kEditions) - 1];
}
}  // namespace

TMainFrm::TMainFrm(ISerialPort& port, IUiServices& ui, ISettingsStore& settings, std::string edition)
    : VaComm1(port), FCurrentDir(GetCurrentDir()), ui_(ui), settings_(settings), build_edition_(std::move(edition)) {
  // Layout state that differs from the controls' defaults.
  cbPort.SetItems({"COM1", "COM2", "COM3", "COM4"});
  lblLogoName.SetVisible(false);
  lblLogoName.SetFontColor(clBtnHighlight);
  lblLogoName.SetColor(clGray);
  OD1.DefaultExt = "*.bin";
  OD1.Filter = "*.bin (Binary File)|*.bin|*.zdf (Zelt Data File)|*.zdf|*.zaf (Zelt Upgrade File)|*.zaf";

  // Bindings: every event entry runs through Guard.
  bbFileOpen.OnClick = [this] { Guard([this] { Open1Click(); }); };
  bbExit.OnClick = [this] { Guard([this] { Exit1Click(); }); };
  bbConnect.OnClick = [this] { Guard([this] { bbConnectClick(); }); };
  cbPort.OnChange = [this] { Guard([this] { cbPortChange(); }); };
  Timer1.OnTimer = [this] { Guard([this] { Timer1Timer(); }); };
  Memo2.OnKeyPress = [this](char k) { KeyPress(k); };
  MainFrm.OnKeyPress = [this](char k) { KeyPress(k); };
  VaComm1.OnRxChar = [this](int32_t n) {
    Guard([this, n] {
      const bool polling = Timer1.Running();
      VaComm1RxChar(n);
      WatchLine(polling);
    });
  };
  tmSilence.OnTimer = [this] { Guard([this] { tmSilenceTimer(); }); };
  VaComm1.OnError = [this](int32_t e) { Guard([this, e] { VaComm1Error(e); }); };
}

TMainFrm::~TMainFrm() {
  VaComm1.OnRxChar = nullptr;
  VaComm1.OnError = nullptr;
  // An upload that never finished leaves no temporary file behind.
  try {
    AbandonDbUpload();
  } catch (...) {
  }
}

void TMainFrm::ReportEscaped() {
  try {
    throw;
  } catch (const EStbError& e) {
    ui_.ShowException(e.what(), e.Cause());
    EndTransfer(TEndReason::ErrorReported, e.Cause().empty() ? e.what() : e.what() + (": " + e.Cause()));
  } catch (const std::exception& e) {
    ui_.ShowException(e.what());
    EndTransfer(TEndReason::ErrorReported, e.what());
  } catch (...) {
    ui_.ShowException("Unknown error");
    EndTransfer(TEndReason::ErrorReported, "Unknown error");
  }
}

void TMainFrm::Create() {
  Guard([this] { FormCreate(); });
}

void TMainFrm::Close() {
  Guard([this] { FormClose(); });
}

void TMainFrm::KeyPress(char key) {
  Guard([this, key] { FormKeyPress(key); });
}

void TMainFrm::FormCreate() {
  // 1. Operator modes.
  FSupervisorMode = false;
  FEngineerMode = false;
  FSupervisorCode = "80619";
  FEngineerCode = "qoxim";
  FSupervisorMatch = 1;
  FEngineerMatch = 1;
  FSupervisorDone = static_cast<int32_t>(FSupervisorCode.size()) + 1;
  FEngineerDone = static_cast<int32_t>(FEngineerCode.size()) + 1;

  // 2. Port defaults.
  cbPort.SetItemIndex(0);
  VaComm1.SetPortNum(1);
  VaComm1.SetDeviceName("COM" + std::to_string(VaComm1.PortNum()));

  // 3. Transfer state.
  FLineBuffer.clear();
  FTotalSum = 0;
  FBlockCounter = 0.0;

  // 4, 5. Edition.
  FEdition = build_edition_;
  const TEditionRow& row = EditionRow(FEdition);
  FSignPatch = row.sign_patch;
  FImageMagic = row.image_magic;
  FImageMagicLength = static_cast<int32_t>(FImageMagic.size());
  FSupervisorCode = row.supervisor_code;
  FSupervisorDone = static_cast<int32_t>(FSupervisorCode.size()) + 1;
  MainFrm.SetCaption(std::string(row.caption_prefix) + kVersionText);
  lblLogoName.SetVisible(row.banner_visible);
  if (row.banner_caption != nullptr) lblLogoName.SetCaption(row.banner_caption);
  lblLogoName.SetColor(row.banner_color);
  MainFrm.SetWindowIcon(row.icon);
  FBannerText = row.banner_text;

  // 6. Settings. A failure here leaves start-up at this step; the error
  // reaches the default exception report.
  struct KeyCloser {
    ISettingsStore& s;
    ~KeyCloser() {
      try {
        s.CloseKey();
      } catch (...) {
      }
    }
  };
  if (settings_.OpenKey(FSettingsKey)) {
    KeyCloser closer{settings_};
    // The stored file, as a full name: its folder becomes the window's
    // current directory, and a relative name would otherwise be taken from
    // that folder a second time. A folder that is gone changes nothing.
    FFileName = InCurrentDir(settings_.ReadString("FileName"));
    const std::string folder = FolderOf(FFileName);
    if (DirectoryExists(folder)) FCurrentDir = folder;
    VaComm1.SetDeviceName(settings_.ReadString("ComPort"));
    cbPort.SetItemIndex(StrToInt(settings_.ReadString("PortIndex")));
    settings_.CloseKey();
  } else {
    settings_.CreateKey(FSettingsKey);
    KeyCloser closer{settings_};
    settings_.WriteString("FileName", "");
    settings_.WriteString("ComPort", VaComm1.DeviceName());
    settings_.WriteString("PortIndex", "0");
    FFileName.clear();
    settings_.CloseKey();
  }

  // 7, 8.
  edFileName.SetText(FFileName);
  RestartUpgradeMode();
}

void TMainFrm::FormClose() {
  // Closing never waits on the store: a failure is reported and the window
  // closes all the same. An upload that did not finish is dropped.
  try {
    AbandonDbUpload();
  } catch (...) {
  }
  FImageStream.reset();
  try {
    if (!settings_.OpenKey(FSettingsKey)) settings_.CreateKey(FSettingsKey);
    settings_.WriteString("FileName", Trim(edFileName.Text()));
    settings_.WriteString("ComPort", Trim(cbPort.Text()));
    settings_.WriteString("PortIndex", std::to_string(cbPort.ItemIndex()));
    settings_.CloseKey();
  } catch (const std::exception& e) {
    try {
      settings_.CloseKey();
    } catch (...) {
    }
    ui_.ShowException(e.what());
  }
}

void TMainFrm::Exit1Click() { ui_.CloseMainWindow(); }

void TMainFrm::EnableControls(bool enabled) {
  cbPort.SetEnabled(enabled);
  bbFileOpen.SetEnabled(enabled);
  bbExit.SetEnabled(enabled);
}

}  // namespace stb
