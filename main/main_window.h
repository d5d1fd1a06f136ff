// TMainFrm: the upgrade tool's one window. It holds all of the program's
// state; its methods are the event handlers and helpers of every subsystem and
// are spread over the source folders by subsystem:
//   main/      start-up, settings, close, connection control, operator modes
//   serial/    receive framing
//   protocol/  message dispatcher, handshake, version check, block download
//   image/     image header and block geometry
//   dbfile/    packed database file, database upload, flash areas
// The window never touches a toolkit: it reads and writes its controls
// (platform/controls.h) and calls the services it is given. Several windows
// may run side by side, one per port.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "image/read_ahead.h"
#include "platform/controls.h"
#include "platform/file_stream.h"
#include "platform/settings_store.h"
#include "platform/ui_services.h"
#include "serial/serial_port.h"

namespace stb {

struct TImageHeaderFields;

inline constexpr const char* kVersionText = "(V2.06) 23-Dec-2002";
inline constexpr const char* kSettingsKey = "\\SOFTWARE\\ZELTMEDIA\\SOFTWAREUPGRADE_204";
inline constexpr const char* kTempDecodedName = "~temp_dsr.zdb";
inline constexpr const char* kTempDbName = "~temp_db.zdf";
// Ends the log line of a packed file that is damaged and so not served.
inline constexpr const char* kNothingToDownload = ", nothing to download.";
inline constexpr int kBlockSize = 1024;
// The largest record the packing makes: mark, length and 3072 data bytes.
inline constexpr int kMaxPackedData = 3072;
inline constexpr int kPackedAreaSize = 5 + kMaxPackedData;

#ifdef STB_BUILD_EDITION
inline constexpr const char* kBuildEdition = STB_BUILD_EDITION;
#else
inline constexpr const char* kBuildEdition = "ZELT";
#endif

// What the next transfer does. The values are those the mode commands store;
// None only until start-up enters Upgrade mode.
enum class TTransferMode : uint8_t { None = 0, Upgrade = 1, DbUpload = 2, DbDownload = 3 };

// How a transfer ended. Raised once where a transfer ends: frontends take
// their exit status and status texts from it, never from the log.
enum class TEndReason {
  UpgradeDone,     // "UPGRADE_SUCCESS"
  DbUploadDone,    // the EEPROM frame is stored and the packed file renamed
  VersionRefused,  // the version check logged "Upgrade Fail"
  DownloadFailed,  // the box reported "RESPONSE_DOWNLOAD_FAIL"
  FlashCrcBad,     // the box reported a bad flash checksum
  FileDamaged,     // a packed file that cannot be served
  PortNotOpened,   // the port could not be opened
  LineLost,        // the device went away while the port was open
  ErrorReported,   // an error reached the default exception report
};
struct TTransferEnd {
  TEndReason reason;
  std::string detail;  // the system's words: a log line, an error's text
  bool Done() const { return reason == TEndReason::UpgradeDone || reason == TEndReason::DbUploadDone; }
};

class TMainFrm {
 public:
  TMainFrm(ISerialPort& port, IUiServices& ui, ISettingsStore& settings, std::string edition = kBuildEdition);
  ~TMainFrm();
  TMainFrm(const TMainFrm&) = delete;
  TMainFrm& operator=(const TMainFrm&) = delete;

  // ---- Event entries for frontends. Each runs its handler through Guard.
  void Create();           // the window's creation: FormCreate
  void Close();            // the window's close: FormClose
  void KeyPress(char key); // a key typed in the window or in Memo2

  // Runs one event handler: an exception that escapes it reaches the default
  // exception report, and the program goes on. A template, so that the
  // handler is called directly rather than through a std::function.
  template <class F>
  void Guard(F&& handler) {
    try {
      handler();
    } catch (...) {
      ReportEscaped();
    }
  }
  // The exception in flight, shown in the default exception report; it ends
  // the transfer that runs.
  void ReportEscaped();

  // Observer for frontends and tests: called after each target message has
  // been handled (keyword as dispatched; the text lives only for the call).
  std::function<void(std::string_view)> OnTargetMessage;
  // Observer for frontends and tests: a transfer has ended.
  std::function<void(const TTransferEnd&)> OnTransferEnd;
  // Observer for frontends: the box's version record as received, before
  // it is checked.
  std::function<void(const std::string&)> OnVersionRecord;
  // The name a database upload is stored under, from the selected file's
  // name. Unset: DbFileNameFor, the window's own rule. A frontend that serves
  // many boxes sets it to give each box's upload a name of its own.
  std::function<std::string(const std::string&)> DbUploadName;
  // Makes the files the window writes: a database upload's packed file and
  // a database download's decoded file. Tests give streams that fail.
  std::function<std::unique_ptr<TFileStream>(const std::string& name)> CreateWriteStream = NewFileStream;
  static std::unique_ptr<TFileStream> NewFileStream(const std::string& name) {
    return std::make_unique<TFileStream>(name, TFileStream::Mode::Create);
  }

  // ---- Controls (the layout).
  TForm MainFrm{"MainFrm"};
  TButton bbFileOpen{"bbFileOpen", "File Open"};
  TButton bbExit{"bbExit", "Exit"};
  TComboBox cbPort{"cbPort"};
  TButton bbConnect{"bbConnect", "Connected"};
  TLabel lblLogoName{"lblLogoName", "Simple and Speedy"};
  TLabel lableFileName{"lableFileName", "File Name"};
  TEdit edFileName{"edFileName"};
  TLabel lableModel{"lableModel", "Model"};
  TEdit edModelName{"edModelName"};
  TLabel lableHardVer{"lableHardVer", "Hardware"};
  TEdit edHV{"edHV"};
  TLabel lableSoftVer{"lableSoftVer", "Software"};
  TEdit edSV{"edSV"};
  TLabel lableFileType{"lableFileType", "Type"};
  TEdit edType{"edType"};
  TLabel lableStartBlock{"lableStartBlock", "StartBlock"};
  TEdit edStartBlock{"edStartBlock"};
  TLabel lableDownLoad{"lableDownLoad", "DownLoad"};
  TProgressBar pb1{"pb1"};
  TLabel labelFileSize{"labelFileSize", "(  /  )"};
  TLabel lableFlashWrite{"lableFlashWrite", "Flash Write"};
  TProgressBar pb2{"pb2"};
  TMemo Memo2{"Memo2"};
  TStatusBar StatusBar1{"StatusBar1"};
  TTimer Timer1{"Timer1"};
  // Ticks each second while a transfer waits on the box (main/transfer_status).
  TTimer tmSilence{"tmSilence"};
  TOpenDialog OD1;
  ISerialPort& VaComm1;

  // ---- Main window, editions and settings.
  void FormCreate();
  void FormClose();
  void Exit1Click();
  void EnableControls(bool enabled);

  // ---- Connection control and operator modes.
  void ResetTransfer();
  void RestartUpgradeMode();
  void Open1Click();
  void cbPortChange();
  void bbConnectClick();
  void Timer1Timer();
  void FormKeyPress(char key);
  void SpeedButton1Click();
  void rdUpgradeClick();
  void rdDbtoPCClick();
  void rdDBtoSTBClick();
  // The port list as the operator opens it: the system's ports now, with the
  // port in use kept (a typed one, or a stored one the system does not list)
  // and shown as chosen. Frontends call it after Create() and each time the
  // list opens.
  void RefreshPortList(const std::vector<std::string>& system_ports);
  // A port the operator typed (a device path or a COM name) is used like a
  // listed one: it joins the list and is chosen, which moves the link to it.
  void ChooseTypedPort(const std::string& name);

  // ---- Receive framing.
  void VaComm1RxChar(int32_t count);
  void FrameReceived(std::string_view received);  // lines, or the flash information
  void VaComm1Error(int32_t errors);

  // ---- Dispatcher, version check, block download.
  // The target's messages, in the order in which keywords are compared.
  enum class TMsg {
    FlashWriteError, RequestMode, RequestV107, RequestV200, RequestV202, BlFlashInfo, FlashInfo,
    BlFlashEnd, ACK, RequestVersion, RequestBlock, RequestStartBlock, ReqdataStartBlock,
    ReqdataBlock, ack, RequestDownload, Request1024Down, Down1024Err, Down1024Success,
    RequestTotalCrc, DownSuccess, RamCrcSuccess, FlashCrcSuccess, BadCrc, FlashWrite,
    FlashWrite4096, UpgradeSuccess, ResponseDownloadFail, NoAcknowledge, None
  };
  static TMsg MatchKeyword(std::string_view keyword, std::string_view argument);
  void HandleTargetMessage(std::string_view keyword, std::string_view argument);
  void HandleSessionMessage(TMsg msg, std::string_view keyword, std::string_view argument);
  void HandleDownloadMessage(TMsg msg, std::string_view argument);
  std::string ModeWord() const;
  void HandleVersionRecord(const std::string& record);
  void OpenImageStream();
  void SendBlock();
  void BlockConfirmed();  // the box took the block: count it, read the next

  // ---- Image header.
  bool LoadImageHeader();

  // ---- Status bar: the last transfer's result, kept through the restarts
  // that follow it, and a box that has gone silent during a transfer.
  void ShowStatus(const std::string& text);  // the text after the time of day
  void ShowTransferEnd(const TTransferEnd& end);
  void WatchLine(bool was_polling);  // after each receive event
  void tmSilenceTimer();

  // ---- Packed database file, upload, flash areas.
  void WriteDbFileHeader();
  void PackBlock();
  bool DecodeDbFile();
  void StartDbUpload();
  void EnterDbReceive();
  void ReceiveDbBlock();
  void ReceiveEepromFrame();
  std::string DbFileNameFor(const std::string& selected) const;
  void AbandonDbUpload();
  void DecodeFlashInfo();
  void SelectDbArea();
  void SelectCodeArea();

  // ---- Edition constants.
  std::string FEdition;
  std::string FBannerText;
  std::string FImageMagic;
  int32_t FImageMagicLength = 0;
  bool FSignPatch = false;
  std::string FSupervisorCode;
  std::string FEngineerCode;

  // ---- Operator modes and transfer mode.
  bool FSupervisorMode = false;
  bool FEngineerMode = false;
  int32_t FSupervisorMatch = 0;
  int32_t FEngineerMatch = 0;
  int32_t FSupervisorDone = 0;  // position at which the sequence is complete
  int32_t FEngineerDone = 0;
  TTransferMode FTransferMode = TTransferMode::None;
  std::string FFileName;
  // The window's current directory: the folder of its file, where its
  // temporary files and uploads go and from which relative names are taken.
  // It starts as the process's current directory, which no window changes.
  std::string FCurrentDir;
  // The section of the settings store that this window reads and writes;
  // set before Create.
  std::string FSettingsKey = kSettingsKey;

  // ---- Receive state.
  std::string FLineBuffer;
  bool FFlashInfoCapture = false;
  int32_t FFlashInfoCount = 0;
  bool FRawDbMode = false;
  bool FEepromPhase = false;
  // The program opened the port and has not closed it since: a device that
  // goes away now is a lost line.
  bool FLineOpen = false;

  // ---- Work areas.
  std::array<uint8_t, kBlockSize> FBlock{};
  std::array<uint8_t, 16> FPackKey{};
  std::array<uint8_t, kPackedAreaSize> FPacked{};
  int32_t FPackedLength = 0;

  // ---- Block download.
  std::unique_ptr<TFileStream> FImageStream;
  TReadAhead FImageReadAhead;  // the served blocks come through it
  int32_t FBlockLength = 0;
  uint8_t FTotalSum = 0;
  double FBlockCounter = 0.0;
  std::array<uint8_t, 160> FPatchBuffer{};
  // Blocks are served only from a stream that "REQUEST_DOWNLOAD" opened.
  bool FServeBlocks = false;

  // ---- Image header.
  bool FHasHeader = false;
  std::array<int32_t, 3> FImageCode{};
  std::array<int32_t, 3> FHwVersion{};
  std::array<int32_t, 3> FSwVersion{};
  int32_t FStartBlock = 0;
  std::string FImageType;
  std::string FModelName;
  int32_t FHeaderLength = 0;
  int32_t FPayloadSize = 0;
  int32_t FBlockCount = 0;
  std::array<uint8_t, 101> FHeaderCopy{};

  // ---- Database transfer.
  std::unique_ptr<TFileStream> FDbStream;
  std::unique_ptr<TFileStream> FUnpackStream;
  std::string FDbFileName;
  std::string FDbFinalPath; // FDbFileName as a full path, fixed at the start
  std::string FDbTempName;  // where the upload is written until it is complete
  bool FDbFinished = false; // the upload is stored; later bytes are dropped
  int32_t FCurrentBlock = 0;
  // The area an upload reads, fixed when it starts: loading a file meanwhile
  // changes FStartBlock and FBlockCount.
  int32_t FDbAreaStart = 0;
  int32_t FDbAreaBlocks = 0;
  int32_t FRxCount = 0;
  uint8_t FRxSum = 0;
  uint8_t FFlashSize = 0;

  // ---- Status bar.
  bool FTransferEnded = false;    // since the box last announced itself
  bool FSilenceNoted = false;     // the status bar says the box has gone silent

  IUiServices& UI() { return ui_; }
  // A name as the window sees it: relative names are in FCurrentDir.
  std::string InCurrentDir(const std::string& name) const { return ResolvePath(FCurrentDir, name); }

 private:
  void Log(const std::string& line) { Memo2.Add(line); }
  void EndTransfer(TEndReason reason, const std::string& detail) {
    const TTransferEnd end{reason, detail};
    ShowTransferEnd(end);
    if (OnTransferEnd) OnTransferEnd(end);
  }
  bool BannerEdition() const { return FEdition == "FACTORY" || FEdition == "ZELT"; }
  void ReportOpenFailure(const char* message, const std::string& cause);
  void OpenLine();   // OpenPort, remembering that the line is in use
  void CloseLine();
  void SwitchTransferMode(TTransferMode mode, const char* download_text, const char* flash_text,
                          const char* log_line);
  enum class TFrame { Incomplete, Good, Bad };
  TFrame ReceiveFrame();
  void SendLine(const std::string& line);
  void WriteDbFile(const void* data, int32_t count);
  void SetProgress(TProgressBar& bar, long double counter);
  void PatchSignature();  // the last-block signature of the block in FBlock
  void TakeConvertedHeader(const TImageHeaderFields& f, int32_t start_block);
  void TakeRawImage();
  void RefuseImage();  // a file without the converted header

  IUiServices& ui_;
  ISettingsStore& settings_;
  std::string build_edition_;
};

}  // namespace stb
