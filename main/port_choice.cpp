// The port list as the operator meets it: read again each time it opens, the
// port in use always shown (also one the system does not list), and any
// device typed by the operator used like a listed port.
#include <algorithm>

#include "main/main_window.h"
#include "main/text_util.h"

namespace stb {

namespace {
int IndexOf(const std::vector<std::string>& items, const std::string& name) {
  const auto it = std::find(items.begin(), items.end(), name);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}
}  // namespace

void TMainFrm::RefreshPortList(const std::vector<std::string>& system_ports) {
  // The port in use is the one the link opens; with none named, the entry
  // chosen before stays chosen.
  const std::string chosen = VaComm1.DeviceName().empty() ? cbPort.Text() : VaComm1.DeviceName();
  std::vector<std::string> items = PortListEntries(system_ports);
  if (!chosen.empty() && IndexOf(items, chosen) < 0) items.push_back(chosen);
  if (items != cbPort.Items()) cbPort.SetItems(items);
  // A selection made by the program: the port does not move.
  cbPort.SetItemIndex(IndexOf(items, chosen));
}

void TMainFrm::ChooseTypedPort(const std::string& typed) {
  const std::string name = Trim(typed);
  if (name.empty() || !cbPort.Enabled()) return;
  int index = IndexOf(cbPort.Items(), name);
  if (index < 0) {
    std::vector<std::string> items = cbPort.Items();
    items.push_back(name);
    cbPort.SetItems(items);
    index = static_cast<int>(items.size()) - 1;
  }
  cbPort.Select(index);
}

}  // namespace stb
