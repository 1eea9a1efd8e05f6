// The window layer's state side: controls, forms, timers, the main loop and the headless and
// scripted dialogs. Rendering is in ui_fltk.cpp.
#include "platform/ui.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/datetime.h"
#include "platform/ui_backend.h"

namespace kv {

namespace {

// The last close signal not yet handled, 0 for none. The handler stores it and CheckSignal takes
// it on the main loop's side, so no form is touched inside a signal handler.
std::atomic<int> g_closeSignal{0};
// Read end and write end of the pipe that wakes a waiting loop. Both are -1 before Initialize and
// when the pipe could not be made.
int g_wakePipe[2] = {-1, -1};

// Stores the signal before writing the byte, so a loop woken by the pipe finds it set. A failed
// write on a full pipe does no harm: unread bytes already wake the loop.
void OnCloseSignal(int sig) {
  g_closeSignal.store(sig, std::memory_order_release);
  if (g_wakePipe[1] >= 0) {
    char c = 1;
    ssize_t r = write(g_wakePipe[1], &c, 1);
    (void)r;
  }
}

void DrainWakePipe() {
  if (g_wakePipe[0] < 0) return;
  char buf[64];
  // Ends because the pipe is non-blocking: once it is empty, read returns -1 instead of waiting.
  while (read(g_wakePipe[0], buf, sizeof(buf)) > 0) {
  }
}

// Appends one code point as one to four bytes, six bits in each byte after the first. U+0159 takes
// the second branch: 0x159 >> 6 is 5, giving C5, and the low six bits 0x19 give 99.
void AppendUtf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Removes the shortcut marks from a caption, where a doubled ampersand stands for a real one:
// "Save && &Exit" becomes "Save & Exit".
std::string StripAmpersands(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      if (i + 1 < s.size() && s[i + 1] == '&') {
        r += '&';
        ++i;
      }
      continue;
    }
    r += s[i];
  }
  return r;
}

// The provider used unless a test sets its own: FLTK dialogs with a display, else headless.
class DefaultDialogs : public TDialogs {
 public:
  void ShowMessage(const std::string& text) override {
    if (!Application().Headless()) return BackendDialogs().ShowMessage(text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }
  bool OpenFile(const TOpenDialog& dlg, std::string& fileName) override {
    if (!Application().Headless()) return BackendDialogs().OpenFile(dlg, fileName);
    return false;
  }
  bool BrowseFolder(const std::string& title, std::string& folder) override {
    if (!Application().Headless()) return BackendDialogs().BrowseFolder(title, folder);
    return false;
  }
  void RunModal(TForm& form) override {
    if (!Application().Headless()) return BackendDialogs().RunModal(form);
    // Nobody can answer: the form closes at once as if cancelled.
    form.SetModalResult(mrCancel);
  }
};

DefaultDialogs g_defaultDialogs;
// Provider set through SetDialogs, not owned here; null selects `g_defaultDialogs`.
TDialogs* g_dialogs = nullptr;

}  // namespace

// ---- TControl ----

TControl::TControl(TForm& owner) : owner_(owner) {
  font_ = owner.Font();
  owner.Register(this);
}

// Drops the peer while the control's members still exist. The owner form is used here, so it must
// outlive its controls.
TControl::~TControl() {
  peer_.reset();
  owner_.Unregister(this);
}

// Setters store the new state first and then call this to bring the peer up to date. Without a
// peer the state is just kept, so controls also work headless.
void TControl::Changed() {
  if (peer_) peer_->Sync();
}

void TControl::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  Changed();
}

void TControl::SetVisible(bool v) {
  visible_ = v;
  Changed();
}

void TControl::SetEnabled(bool v) {
  enabled_ = v;
  Changed();
}

void TControl::SetFont(const TFont& f) {
  font_ = f;
  Changed();
}

void TControl::SetColor(TColor c) {
  color_ = c;
  Changed();
}

void TControl::SetFocus() {
  if (peer_) peer_->Focus();
}

// ---- TLabel, TPanel ----

void TLabel::SetCaption(const std::string& s) {
  caption_ = s;
  Changed();
}

void TLabel::SetWordWrap(bool v) {
  wordWrap_ = v;
  Changed();
}

void TPanel::SetCaption(const std::string& s) {
  caption_ = s;
  Changed();
}

// ---- TEdit ----

void TEdit::SetText(const std::string& s) {
  text_ = s;
  // Selection positions count bytes, not characters. Text set by the program puts the caret at the
  // end and does not run OnChange.
  selStart_ = text_.size();
  selLength_ = 0;
  Changed();
}

void TEdit::SetReadOnly(bool v) {
  readOnly_ = v;
  Changed();
}

void TEdit::SetSelection(size_t start, size_t length) {
  // Clamped in this order because the length depends on the clamped start: with 5 bytes of text,
  // start 3 and length 10 become 3 and 2.
  selStart_ = std::min(start, text_.size());
  selLength_ = std::min(length, text_.size() - selStart_);
  Changed();
}

void TEdit::KeyPress(char32_t& key) {
  if (OnKeyPress) OnKeyPress(key);
}

void TEdit::DoExit() {
  if (OnExit) OnExit();
}

// Applies one typed key as a user would. False means the edit did not take the key, because it is
// hidden or disabled or the handler cleared it; true does not promise that the text changed.
bool TEdit::TypeChar(char32_t key) {
  if (!Enabled() || !Visible()) return false;
  // The handler gets the key by reference and may replace it, or set it to 0 to swallow it.
  KeyPress(key);
  if (key == 0) return false;
  if (readOnly_) return true;
  if (key == 8) {
    if (selLength_ > 0) {
      text_.erase(selStart_, selLength_);
    } else if (selStart_ > 0) {
      // Backspace steps back over UTF-8 continuation bytes to the start of the character, so a
      // two-byte letter goes as a whole.
      size_t p = selStart_ - 1;
      while (p > 0 && (static_cast<unsigned char>(text_[p]) & 0xC0) == 0x80) --p;
      text_.erase(p, selStart_ - p);
      selStart_ = p;
    } else {
      return true;
    }
  } else if (key < 32) {
    return true;  // Enter and the clipboard keys change no text here
  } else {
    std::string ins;
    AppendUtf8(ins, key);
    // The limit is in bytes, 0 meaning none, and the selection about to be replaced does not
    // count. With a limit of 4, "abcd" and one byte selected, a two-byte letter makes 4 - 1 + 2 =
    // 5 and is refused.
    if (maxLength_ > 0 && text_.size() - selLength_ + ins.size() > static_cast<size_t>(maxLength_))
      return true;
    text_.replace(selStart_, selLength_, ins);
    selStart_ += ins.size();
  }
  selLength_ = 0;
  Changed();
  if (OnChange) OnChange();
  return true;
}

// Takes over text and selection without calling Changed, so nothing is synced back to the peer.
// OnChange runs after both are stored, and not when just the selection moved.
void TEdit::UserSetText(const std::string& s, size_t selStart, size_t selLength) {
  bool differs = s != text_;
  text_ = s;
  UserSetSelection(selStart, selLength);
  if (differs && OnChange) OnChange();
}

void TEdit::UserSetSelection(size_t selStart, size_t selLength) {
  selStart_ = std::min(selStart, text_.size());
  selLength_ = std::min(selLength, text_.size() - selStart_);
}

// ---- TItemList, TListBox, TComboBox ----

void TItemList::Clear() {
  items_.clear();
  itemIndex_ = -1;
  Changed();
}

void TItemList::Add(const std::string& s) {
  items_.push_back(s);
  Changed();
}

void TItemList::SetItems(std::vector<std::string> items) {
  items_ = std::move(items);
  // An index into the old items could lie outside the new ones, and Text would then read past the
  // end.
  itemIndex_ = -1;
  Changed();
}

void TItemList::SetItemIndex(int i) {
  Select(i);
  Changed();
}

std::string TItemList::Text() const {
  return itemIndex_ >= 0 ? items_[itemIndex_] : "";
}

// Keeps `itemIndex_` either -1 or a valid position, which Text relies on when it indexes without a
// check.
void TItemList::Select(int i) {
  itemIndex_ = (i >= 0 && i < static_cast<int>(items_.size())) ? i : -1;
}

void TListBox::UserSetItemIndex(int i) {
  // The index is stored before the handler runs, so the handler sees the new choice. It also runs
  // when the same item is chosen again.
  Select(i);
  if (OnClick) OnClick();
}

void TComboBox::UserSetItemIndex(int i) {
  Select(i);
  if (OnChange) OnChange();
}

// ---- TButton, TCheckBox ----

void TButton::SetCaption(const std::string& s) {
  caption_ = s;
  Changed();
}

void TButton::SetDefault(bool v) {
  default_ = v;
  Changed();
}

bool TButton::Click() {
  if (!Visible() || !Enabled()) return false;
  if (OnClick) OnClick();
  // Comes after OnClick, so the button's own result replaces one the handler set. The button is
  // still used here, so a handler must not destroy it.
  if (modalResult_ != mrNone && Owner().Modal()) Owner().SetModalResult(modalResult_);
  return true;
}

void TCheckBox::SetCaption(const std::string& s) {
  caption_ = s;
  Changed();
}

void TCheckBox::SetChecked(bool v) {
  checked_ = v;
  Changed();
}

void TCheckBox::UserSetChecked(bool v) {
  checked_ = v;
  if (OnClick) OnClick();
}

// ---- TImage ----

bool TImage::SetPicture(int width, int height, std::vector<uint8_t> rgb) {
  // Three bytes per pixel: a 2 by 2 picture needs exactly 12. The casts make the product size_t,
  // so large sizes do not overflow int. A mismatch clears the old picture instead of keeping it.
  if (width <= 0 || height <= 0 ||
      rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
    picW_ = picH_ = 0;
    rgb_.clear();
    Changed();
    return false;
  }
  picW_ = width;
  picH_ = height;
  rgb_ = std::move(rgb);
  Changed();
  return true;
}

// ---- TTimer ----

TTimer::TTimer(uint32_t intervalMs, bool enabled) : interval_(intervalMs) {
  Application().AddTimer(this);
  SetEnabled(enabled);
}

TTimer::~TTimer() {
  Application().RemoveTimer(this);
}

void TTimer::Restart() {
  Application().AddTimer(this);  // a default-constructed timer registers on first use
  start_ = GetTickCount();
}

void TTimer::SetInterval(uint32_t ms) {
  interval_ = ms;
  Restart();
}

void TTimer::SetEnabled(bool v) {
  enabled_ = v;
  if (v) Restart();
}

// Milliseconds left, 0 when due, UINT32_MAX when the timer cannot fire. With an interval of 1000
// and 400 ticks gone the result is 600.
uint32_t TTimer::MsUntilDue(uint32_t now) const {
  if (!enabled_ || running_ || interval_ == 0) return UINT32_MAX;
  uint32_t gone = TicksBetween(start_, now);
  return gone >= interval_ ? 0 : interval_ - gone;
}

bool TTimer::FireIfDue(uint32_t now) {
  if (MsUntilDue(now) != 0) return false;
  // The next period counts from the moment of firing, not from the end of the handler.
  start_ = now;
  // While its handler runs the timer is never due, so a handler that processes messages or opens a
  // modal form is not entered again.
  running_ = true;
  if (OnTimer) OnTimer();
  running_ = false;
  return true;
}

// ---- TForm ----

TForm::TForm() = default;

TForm::~TForm() {
  peer_.reset();
  // Lets the application forget a main form that is destroyed, so that CheckSignal and Run do not
  // use a dead pointer.
  Application().FormDestroyed(this);
}

void TForm::SetCaption(const std::string& s) {
  caption_ = s;
  if (peer_) peer_->Sync();
}

void TForm::SetClientSize(int width, int height) {
  clientW_ = width;
  clientH_ = height;
  if (peer_) peer_->Sync();
}

void TForm::Register(TControl* c) {
  controls_.push_back(c);
}

void TForm::Unregister(TControl* c) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), c), controls_.end());
}

void TForm::Show() {
  Application().Initialize();
  visible_ = true;
  closed_ = false;
  if (!Application().Headless()) BackendShowForm(*this);
  if (OnActivate) OnActivate();
}

void TForm::Hide() {
  visible_ = false;
  if (peer_) BackendHideForm(*this);
}

// Runs OnClose first, while the form is still visible. A modal form closed without an answer
// counts as cancelled, and closing the main form ends the program's loop.
void TForm::Close() {
  if (OnClose) OnClose();
  Hide();
  closed_ = true;
  if (modal_ && modalResult_ == mrNone) modalResult_ = mrCancel;
  if (Application().MainForm() == this) Application().Terminate();
}

void TForm::SetModalResult(int r) {
  modalResult_ = r;
  // An answer takes a modal form off the screen; mrNone leaves it up, and a form that is not modal
  // just stores the value.
  if (modal_ && r != mrNone) Hide();
}

void TForm::BeginModal() {
  modal_ = true;
  // Clears the answer of an earlier run, which ShowModal would otherwise return again.
  modalResult_ = mrNone;
  closed_ = false;
}

void TForm::EndModal() {
  if (visible_) Hide();
  modal_ = false;
}

int TForm::ShowModal() {
  BeginModal();
  Dialogs().RunModal(*this);
  // The caller always gets an answer, even if the provider returned without one.
  if (modalResult_ == mrNone) modalResult_ = mrCancel;
  EndModal();
  return modalResult_;
}

// The first match in order of registration wins; hidden and disabled buttons are passed over so
// that another can serve.
TButton* TForm::DefaultButton() const {
  for (TControl* c : controls_)
    if (auto* b = dynamic_cast<TButton*>(c); b && b->Default() && b->Visible() && b->Enabled())
      return b;
  return nullptr;
}

TButton* TForm::CancelButton() const {
  for (TControl* c : controls_)
    if (auto* b = dynamic_cast<TButton*>(c); b && b->Cancel() && b->Visible() && b->Enabled())
      return b;
  return nullptr;
}

// Shortcut marks are ignored on both sides, so "OK" finds "&OK". Hidden and disabled buttons are
// found too; Click is what refuses them.
TButton* TForm::FindButton(const std::string& caption) const {
  std::string want = StripAmpersands(caption);
  for (TControl* c : controls_)
    if (auto* b = dynamic_cast<TButton*>(c); b && StripAmpersands(b->Caption()) == want) return b;
  return nullptr;
}

// Returns true when the key was used up. With `preview` the form's handler comes first and may
// clear the key. Enter then goes to the default button and Escape to the cancel button; without a
// cancel button Escape closes a modal form but does nothing to others.
bool TForm::HandleKey(char32_t key, bool preview) {
  if (preview && keyPreview_ && OnKeyPress) {
    OnKeyPress(key);
    if (key == 0) return true;
  }
  if (key == 13) {
    if (TButton* b = DefaultButton()) return b->Click();
  } else if (key == 27) {
    if (TButton* b = CancelButton()) return b->Click();
    if (modal_) {
      Close();
      return true;
    }
  }
  return false;
}

// ---- dialogs ----

bool TOpenDialog::Execute() {
  // A local receives the choice, so `fileName` keeps its old value when the dialog is cancelled.
  std::string chosen;
  if (!Dialogs().OpenFile(*this, chosen)) return false;
  fileName = chosen;
  return true;
}

void TScriptedDialogs::ShowMessage(const std::string& text) {
  messages.push_back(text);
}

// Records what was asked, then uses up one prepared answer. An empty queue and an entry without a
// value both mean cancelled, and `fileName` is left alone.
bool TScriptedDialogs::OpenFile(const TOpenDialog& dlg, std::string& fileName) {
  fileTitles.push_back(dlg.title);
  fileFilters.push_back(dlg.filter);
  if (files.empty()) return false;
  std::optional<std::string> a = files.front();
  files.pop_front();
  if (!a) return false;
  fileName = *a;
  return true;
}

bool TScriptedDialogs::BrowseFolder(const std::string& title, std::string& folder) {
  folderTitles.push_back(title);
  if (folders.empty()) return false;
  std::optional<std::string> a = folders.front();
  folders.pop_front();
  if (!a) return false;
  folder = *a;
  return true;
}

void TScriptedDialogs::RunModal(TForm& form) {
  ++modalCount;
  // Show is not called for a scripted form, so its activation handler is run here, before the
  // script acts on the form.
  if (form.OnActivate) form.OnActivate();
  if (onModal) onModal(form);
  if (form.ModalResult() == mrNone) form.SetModalResult(mrCancel);
}

void SetDialogs(TDialogs* d) {
  g_dialogs = d;
}

TDialogs& Dialogs() {
  return g_dialogs ? *g_dialogs : g_defaultDialogs;
}

void ShowMessage(const std::string& text) {
  // Opens the display first if there is one, so that the provider knows whether windows can be
  // used.
  Application().Initialize();
  Dialogs().ShowMessage(text);
}

bool BrowseForFolderDialog(const std::string& title, std::string& folder) {
  Application().Initialize();
  return Dialogs().BrowseFolder(title, folder);
}

void Beep() {
  if (!Application().Headless()) BackendBeep();
}

// ---- TApplication ----

TApplication& Application() {
  // Built on first use, so timers can register before main has begun.
  static TApplication app;
  return app;
}

void TApplication::Initialize() {
  if (initialized_) return;
  initialized_ = true;
  // Made before the handlers are installed, so a signal arriving right afterwards can already wake
  // the loop.
  if (pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) g_wakePipe[0] = g_wakePipe[1] = -1;
  struct sigaction sa = {};
  sa.sa_handler = OnCloseSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  const char* disp = std::getenv("DISPLAY");
  // Headless is the default; it is left just when a display is named, not overruled by
  // `forceHeadless_`, and really opens.
  headless_ = true;
  if (!forceHeadless_ && disp != nullptr && *disp != '\0') {
    if (BackendOpenDisplay()) {
      headless_ = false;
      if (g_wakePipe[0] >= 0) BackendWatchFd(g_wakePipe[0]);
    } else {
      std::fprintf(stderr, "cannot open display %s, running without windows\n", disp);
    }
  }
}

bool TApplication::Headless() {
  // The answer is not settled until Initialize has tried the display, so asking has to trigger it.
  Initialize();
  return headless_;
}

void TApplication::AddTimer(TTimer* t) {
  if (std::find(timers_.begin(), timers_.end(), t) == timers_.end()) timers_.push_back(t);
}

void TApplication::RemoveTimer(TTimer* t) {
  timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end());
}

void TApplication::FormDestroyed(TForm* f) {
  if (mainForm_ == f) mainForm_ = nullptr;
}

void TApplication::Terminate() {
  terminated_ = true;
}

void TApplication::Reset() {
  terminated_ = false;
  mainForm_ = nullptr;
  g_closeSignal.store(0);
  DrainWakePipe();
}

void TApplication::CheckSignal() {
  // The exchange takes the signal and clears it in one step, so it is handled once. Several
  // signals before this point count as one.
  if (g_closeSignal.exchange(0, std::memory_order_acq_rel) == 0) return;
  DrainWakePipe();
  // A form already closed does not get OnClose a second time. Terminate follows in any case, also
  // when there is no main form.
  if (mainForm_ != nullptr && !mainForm_->Closed()) mainForm_->Close();
  Terminate();
}

void TApplication::RunDueTimers() {
  // Handlers may create or destroy timers, which changes `timers_`; looping over a copy keeps the
  // iteration valid.
  std::vector<TTimer*> snapshot = timers_;
  for (TTimer* t : snapshot) {
    // A handler may have ended the program; the remaining timers then stay silent.
    if (terminated_) return;
    // A handler may have destroyed other timers: only touch those still registered.
    if (std::find(timers_.begin(), timers_.end(), t) == timers_.end()) continue;
    // The clock is read anew for each timer because earlier handlers may have taken time.
    t->FireIfDue(GetTickCount());
  }
}

uint32_t TApplication::MsUntilNextTimer() const {
  uint32_t now = GetTickCount();
  uint32_t best = UINT32_MAX;
  for (TTimer* t : timers_) best = std::min(best, t->MsUntilDue(now));
  return best;
}

void TApplication::ProcessMessages() {
  WaitAndProcess(0);
}

// One turn of the loop: wait until the next timer is due, a signal comes or `maxWaitMs` is over,
// then handle the signal before the timers. With a limit of 100 and a timer due in 30 ms it waits
// 30.
void TApplication::WaitAndProcess(uint32_t maxWaitMs) {
  Initialize();
  uint32_t wait = std::min(maxWaitMs, MsUntilNextTimer());
  // A signal already stored must not wait for the time-out; one that arrives after this check is
  // caught by its byte in the pipe.
  if (g_closeSignal.load(std::memory_order_acquire) != 0) wait = 0;
  if (!headless_) {
    // The backend takes seconds: 50 ms becomes 0.05.
    BackendWait(wait / 1000.0);
  } else if (wait > 0) {
    if (g_wakePipe[0] >= 0) {
      struct pollfd p = {g_wakePipe[0], POLLIN, 0};
      poll(&p, 1, static_cast<int>(wait));
    } else {
      Sleep(wait);
    }
  }
  CheckSignal();
  if (!terminated_) RunDueTimers();
}

// Shows the main form and turns the loop until something calls Terminate. If that happened before
// the start, the form is not shown at all.
int TApplication::Run(TForm& mainForm) {
  Initialize();
  mainForm_ = &mainForm;
  if (mainForm.Closed())
    terminated_ = true;  // closed before the loop began
  else if (!terminated_)
    mainForm.Show();
  while (!terminated_) WaitAndProcess(100);
  // The pointer is null if the form was destroyed during the loop, so the member is tested here
  // and not the parameter.
  if (mainForm_ != nullptr && mainForm_->Visible()) mainForm_->Hide();
  return 0;
}

}  // namespace kv
