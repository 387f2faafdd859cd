/*
 * Asks the user for a folder through the system's dialog and puts text on the clipboard,
 * converting between narrow and wide strings on the way. The two functions share no state and
 * report failure only through their return values.
 */
#include "shell/windows/desktop.h"

#include <windows.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <cstring>

#include "platform/windows/com_apartment.h"
#include "platform/windows/wide.h"

namespace bv {

using Microsoft::WRL::ComPtr;

std::optional<std::string> pickFolder(const std::string& title) {
  ComApartment com;
  // RPC_E_CHANGED_MODE means the thread already has COM in another mode, so COM can still be used.
  if (FAILED(com.hr) && com.hr != RPC_E_CHANGED_MODE) return std::nullopt;
  ComPtr<IFileOpenDialog> dlg;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileOpenDialog, reinterpret_cast<void**>(dlg.GetAddressOf())))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS opts = 0;
  dlg->GetOptions(&opts);
  opts = (opts | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST) & ~FOS_ALLOWMULTISELECT;
  dlg->SetOptions(opts);
  dlg->SetTitle(wide(title).c_str());
  ComPtr<IShellItem> item;
  wchar_t* path = nullptr;
  // Cancelling makes Show return a failure, so the result is read only after the user accepted a
  // folder.
  if (FAILED(dlg->Show(nullptr)) || FAILED(dlg->GetResult(&item)) ||
      FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
    return std::nullopt;
  }
  std::string out = narrow(path);
  CoTaskMemFree(path);
  if (out.empty()) return std::nullopt;
  return out;
}

bool putOnClipboard(HWND owner, const std::string& text) {
  std::wstring w = wide(text);
  // Counts the terminating zero that CF_UNICODETEXT requires: "ab" takes (2 + 1) * 2 = 6 bytes.
  size_t bytes = (w.size() + 1) * sizeof(wchar_t);
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!mem) return false;
  void* p = GlobalLock(mem);
  if (!p) {
    GlobalFree(mem);
    return false;
  }
  std::memcpy(p, w.c_str(), bytes);
  GlobalUnlock(mem);
  bool taken = false;
  if (OpenClipboard(owner)) {
    // Without an owner EmptyClipboard leaves none and SetClipboardData fails.
    // Once the clipboard holds the memory, it is the clipboard's to free.
    taken = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, mem);
    CloseClipboard();
  }
  if (!taken) GlobalFree(mem);
  return taken;
}

}  // namespace bv
