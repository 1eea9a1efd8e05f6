// The window layer: forms, controls, timers, dialogs and the main loop.
//
// A program's form is a plain C++ class that derives from TForm and holds its controls as
// members (TLabel, TEdit, TButton ...). The controls keep their whole state themselves (text,
// items, checked, visible ...), so form logic and its tests work without any display. When a
// display is available (DISPLAY set and reachable) a form that is shown is rendered with FLTK
// and user input flows back into the controls; otherwise the layer runs headless: timers still
// run on the main loop, ShowMessage writes its text to standard error, a modal form closes at
// once with mrCancel (so a yes/no question answers No), file and folder dialogs report cancel.
// SIGTERM and SIGINT close the main form, as closing its window does.
//
// Dialogs go through one replaceable provider (TDialogs). Tests install a TScriptedDialogs
// to answer file dialogs, folder browsers and modal forms from a script and to collect the
// messages shown.
//
// Thread rule: every object and function here belongs to the main thread. Other threads
// publish their state through atomics that a form's timer reads.
//
// Positions and sizes are pixels of the client area; fonts are points (96 dpi). Text is UTF-8.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv {

class TForm;

// Colours as 0xRRGGBB.
using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clRed = 0xFF0000;
constexpr TColor clBtnFace = 0xF0F0F0;
constexpr TColor clWindow = 0xFFFFFF;
constexpr TColor clDefault = 0xFFFFFFFF;  // "inherit from the form / control default"

struct TFont {
  std::string name = "Tahoma";
  int size = 8;  // points
  bool bold = false;
  TColor color = clBlack;
};

// Modal results.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// The rendering side of one control or form (created by the FLTK backend while shown).
class TPeer {
 public:
  virtual ~TPeer() = default;
  // Brings the rendering up to date with the control's state.
  virtual void Sync() = 0;
  // Gives the keyboard focus to the rendered control.
  virtual void Focus() {}
};

// Base of all visible controls. A control is registered with its form on construction and
// must not outlive it (make it a member declared after nothing that it depends on).
class TControl {
 public:
  explicit TControl(TForm& owner);
  virtual ~TControl();
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  TForm& Owner() const { return owner_; }

  void SetBounds(int left, int top, int width, int height);
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  void SetVisible(bool v);
  bool Visible() const { return visible_; }
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  void SetEnabled(bool v);
  bool Enabled() const { return enabled_; }

  // The control's font; a form copies its own font to every control that is created after it
  // was set (the class library's "parent font").
  void SetFont(const TFont& f);
  const TFont& Font() const { return font_; }
  void SetColor(TColor c);
  TColor Color() const { return color_; }

  // Keyboard focus (a no-op headless).
  void SetFocus();

  // Backend use.
  TPeer* Peer() const { return peer_.get(); }
  void SetPeer(std::unique_ptr<TPeer> p) { peer_ = std::move(p); }

 protected:
  void Changed();  // the state changed: update the rendering

 private:
  TForm& owner_;
  int left_ = 0, top_ = 0, width_ = 75, height_ = 21;
  bool visible_ = true;
  bool enabled_ = true;
  TFont font_;
  TColor color_ = clDefault;
  std::unique_ptr<TPeer> peer_;
};

// A text. Without WordWrap the text runs past the width when longer (automatic size).
class TLabel : public TControl {
 public:
  using TControl::TControl;
  void SetCaption(const std::string& s);
  const std::string& Caption() const { return caption_; }
  void SetWordWrap(bool v);
  bool WordWrap() const { return wordWrap_; }

 private:
  std::string caption_;
  bool wordWrap_ = false;
};

// A one-line edit box. Typed characters go through KeyPress (which descendants may filter)
// before they change the text; leaving the control calls DoExit. Positions are byte offsets
// into the UTF-8 text.
class TEdit : public TControl {
 public:
  using TControl::TControl;
  void SetText(const std::string& s);  // selection moves to the end
  const std::string& Text() const { return text_; }
  void SetReadOnly(bool v);
  bool ReadOnly() const { return readOnly_; }
  void SetMaxLength(int n) { maxLength_ = n; }  // 0 = no limit
  int MaxLength() const { return maxLength_; }
  void SetSelection(size_t start, size_t length);
  size_t SelStart() const { return selStart_; }
  size_t SelLength() const { return selLength_; }

  // Simulates typing one character (as the rendered control does for a real key): KeyPress
  // may change or drop it (key 0); then the selection is replaced by it, or backspace (8)
  // deletes the selection or the character before the caret. Control characters other than
  // backspace change nothing. Returns true when the key was accepted.
  bool TypeChar(char32_t key);
  // Simulates the focus leaving the control.
  void Exit() { DoExit(); }

  std::function<void()> OnChange;                 // after the text changed by the user
  std::function<void(char32_t& key)> OnKeyPress;  // may set key to 0 to drop it
  std::function<void()> OnExit;

  // Backend use: the user changed the text / selection in the rendered control; a typed key
  // goes through KeyPress (0 afterwards = dropped).
  void UserSetText(const std::string& s, size_t selStart, size_t selLength);
  void UserSetSelection(size_t selStart, size_t selLength);
  void UserKey(char32_t& key) { KeyPress(key); }

 protected:
  // Called for every typed character before it is applied. The default runs OnKeyPress.
  virtual void KeyPress(char32_t& key);
  // Called when the focus leaves the control. The default runs OnExit.
  virtual void DoExit();

 private:
  std::string text_;
  bool readOnly_ = false;
  int maxLength_ = 0;
  size_t selStart_ = 0, selLength_ = 0;
};

// The items and the selection shared by the list box and the drop-down list: at most one item
// is selected (ItemIndex -1 = none); a new item list selects none.
class TItemList : public TControl {
 public:
  using TControl::TControl;
  void Clear();
  void Add(const std::string& s);
  void SetItems(std::vector<std::string> items);
  const std::vector<std::string>& Items() const { return items_; }
  void SetItemIndex(int i);  // out of range = -1 (no item selected)
  int ItemIndex() const { return itemIndex_; }
  std::string Text() const;  // the selected item, or empty

 protected:
  // The user's choice (out of range = -1), without redrawing.
  void Select(int i);

 private:
  std::vector<std::string> items_;
  int itemIndex_ = -1;
};

// A list of lines with at most one selected.
class TListBox : public TItemList {
 public:
  using TItemList::TItemList;
  std::function<void()> OnClick;
  void UserSetItemIndex(int i);  // backend use; runs OnClick
};

// A push button. "&" in the caption marks the accelerator letter. A default button is pressed
// by Enter, a cancel button by Escape. Clicking a button with a ModalResult other than mrNone
// on a modal form ends the form with that result (after OnClick).
class TButton : public TControl {
 public:
  using TControl::TControl;
  void SetCaption(const std::string& s);
  const std::string& Caption() const { return caption_; }
  void SetDefault(bool v);
  bool Default() const { return default_; }
  void SetCancel(bool v) { cancel_ = v; }
  bool Cancel() const { return cancel_; }
  void SetModalResult(int r) { modalResult_ = r; }
  int ModalResult() const { return modalResult_; }
  std::function<void()> OnClick;
  // Presses the button as the user would (nothing when hidden or disabled). Returns whether
  // it was pressed.
  bool Click();

 private:
  std::string caption_;
  bool default_ = false, cancel_ = false;
  int modalResult_ = mrNone;
};

class TCheckBox : public TControl {
 public:
  using TControl::TControl;
  void SetCaption(const std::string& s);
  const std::string& Caption() const { return caption_; }
  void SetChecked(bool v);
  bool Checked() const { return checked_; }
  std::function<void()> OnClick;
  void UserSetChecked(bool v);  // backend use; runs OnClick

 private:
  std::string caption_;
  bool checked_ = false;
};

// A fixed drop-down list (the user picks one of the items, no free text).
class TComboBox : public TItemList {
 public:
  using TItemList::TItemList;
  std::function<void()> OnChange;
  void UserSetItemIndex(int i);  // backend use; runs OnChange
};

// A raised panel with a centred caption, drawn over the controls created before it.
class TPanel : public TControl {
 public:
  using TControl::TControl;
  void SetCaption(const std::string& s);
  const std::string& Caption() const { return caption_; }

 private:
  std::string caption_;
};

// A picture from RGB pixels (3 bytes a pixel, rows top to bottom), drawn at its position.
class TImage : public TControl {
 public:
  using TControl::TControl;
  // False (and no picture) when the data does not hold width*height*3 bytes.
  bool SetPicture(int width, int height, std::vector<uint8_t> rgb);
  int PictureWidth() const { return picW_; }
  int PictureHeight() const { return picH_; }
  const std::vector<uint8_t>& Pixels() const { return rgb_; }

 private:
  int picW_ = 0, picH_ = 0;
  std::vector<uint8_t> rgb_;
};

// A timer on the main loop: OnTimer runs every Interval ms of the program's tick count while
// Enabled, counted from the moment it was enabled or last fired. A handler is never entered
// again while it runs (e.g. inside a modal dialog it opened).
class TTimer {
 public:
  TTimer() = default;
  explicit TTimer(uint32_t intervalMs, bool enabled = true);
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  void SetInterval(uint32_t ms);  // restarts the count
  uint32_t Interval() const { return interval_; }
  void SetEnabled(bool v);  // enabling restarts the count
  bool Enabled() const { return enabled_; }
  std::function<void()> OnTimer;

  // Loop use: runs OnTimer when due at `now` (a tick count). Returns whether it ran.
  bool FireIfDue(uint32_t now);
  // Milliseconds from `now` until due (0 when due); UINT32_MAX when not enabled.
  uint32_t MsUntilDue(uint32_t now) const;

 private:
  void Restart();
  uint32_t interval_ = 1000;
  bool enabled_ = false;
  bool running_ = false;
  uint32_t start_ = 0;
};

enum class TFormPosition { Designed, ScreenCenter, MainFormCenter };
enum class TBorderStyle { Sizeable, Dialog, Single };

// A window. Derive a form class from it and create its controls as members. The main form
// of TApplication::Run ends the program when it closes.
class TForm {
 public:
  TForm();
  virtual ~TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  void SetCaption(const std::string& s);
  const std::string& Caption() const { return caption_; }
  void SetClientSize(int width, int height);
  int ClientWidth() const { return clientW_; }
  int ClientHeight() const { return clientH_; }
  void SetPosition(TFormPosition p) { position_ = p; }
  TFormPosition Position() const { return position_; }
  void SetBorderStyle(TBorderStyle b) { border_ = b; }
  TBorderStyle BorderStyle() const { return border_; }
  // The form's font, copied to controls created afterwards.
  void SetFont(const TFont& f) { font_ = f; }
  const TFont& Font() const { return font_; }
  // With KeyPreview the form's OnKeyPress sees keys before its controls (Escape is 27).
  void SetKeyPreview(bool v) { keyPreview_ = v; }
  bool KeyPreview() const { return keyPreview_; }

  void Show();
  void Hide();
  bool Visible() const { return visible_; }
  // Closes the form: runs OnClose, hides it, ends a modal run (result mrCancel unless one was
  // set), and ends the program when it is the main form.
  void Close();
  bool Closed() const { return closed_; }
  // Shows the form modally through the dialog provider and returns the modal result.
  int ShowModal();
  bool Modal() const { return modal_; }
  void SetModalResult(int r);  // on a modal form: ends the modal run with r (r != mrNone)
  int ModalResult() const { return modalResult_; }

  std::function<void()> OnClose;
  std::function<void()> OnActivate;               // after the form was shown
  std::function<void(char32_t& key)> OnKeyPress;  // with KeyPreview

  const std::vector<TControl*>& Controls() const { return controls_; }
  // The visible, enabled default (or cancel) button, or nullptr.
  TButton* DefaultButton() const;
  TButton* CancelButton() const;
  // The first button whose caption is `caption` (ignoring "&"), or nullptr; for scripts.
  TButton* FindButton(const std::string& caption) const;
  // Key handling as the form sees it (preview, then Enter/Escape for the default/cancel
  // button; Escape on a modal form without a cancel button closes it). Returns true when
  // the key was used. The backend and tests call it; the backend passes preview = false
  // because it has already shown the key to OnKeyPress.
  bool HandleKey(char32_t key, bool preview = true);

  // Backend and control use.
  void Register(TControl* c);
  void Unregister(TControl* c);
  TPeer* Peer() const { return peer_.get(); }
  void SetPeer(std::unique_ptr<TPeer> p) { peer_ = std::move(p); }
  void BeginModal();
  void EndModal();

 private:
  std::string caption_;
  int clientW_ = 320, clientH_ = 240;
  TFormPosition position_ = TFormPosition::Designed;
  TBorderStyle border_ = TBorderStyle::Sizeable;
  TFont font_;
  bool keyPreview_ = false;
  bool visible_ = false;
  bool closed_ = false;
  bool modal_ = false;
  int modalResult_ = mrNone;
  std::vector<TControl*> controls_;
  std::unique_ptr<TPeer> peer_;
};

// A file-open dialog. Filter in the class library's form: pairs "description|patterns",
// joined by "|", several patterns separated by ";" (e.g. "my.ini|my.ini|All|*.*").
class TOpenDialog {
 public:
  std::string title;
  std::string filter;
  std::string initialDir;
  std::string fileName;  // the chosen file after Execute returned true
  // Shows the dialog through the provider; true with fileName set, false on cancel.
  bool Execute();
};

// The provider of dialogs. The default one renders with FLTK or runs headless; tests set
// their own with SetDialogs.
class TDialogs {
 public:
  virtual ~TDialogs() = default;
  virtual void ShowMessage(const std::string& text) = 0;
  // True with `fileName` when a file was chosen.
  virtual bool OpenFile(const TOpenDialog& dlg, std::string& fileName) = 0;
  // True with the chosen folder (no trailing "/" except for the root "/").
  virtual bool BrowseFolder(const std::string& title, std::string& folder) = 0;
  // Runs `form` modally (it is already marked modal) and returns when it closed or the
  // result is set; the caller reads form.ModalResult().
  virtual void RunModal(TForm& form) = 0;
};

// Answers dialogs from a script, for tests. An empty answer queue means "cancel".
class TScriptedDialogs : public TDialogs {
 public:
  std::vector<std::string> messages;               // every message shown, in order
  std::deque<std::optional<std::string>> files;    // file dialog answers (nullopt = cancel)
  std::deque<std::optional<std::string>> folders;  // folder browser answers (nullopt = cancel)
  std::vector<std::string> fileTitles, fileFilters, folderTitles;  // what was asked
  // Decides a modal form, e.g. [](TForm& f) { f.FindButton("Yes")->Click(); }. When unset,
  // or when it leaves the form open, the form closes with mrCancel.
  std::function<void(TForm&)> onModal;
  int modalCount = 0;

  void ShowMessage(const std::string& text) override;
  bool OpenFile(const TOpenDialog& dlg, std::string& fileName) override;
  bool BrowseFolder(const std::string& title, std::string& folder) override;
  void RunModal(TForm& form) override;
};

// Replaces the dialog provider (nullptr restores the default). The provider must outlive
// its use.
void SetDialogs(TDialogs* d);
TDialogs& Dialogs();

// A message box with an OK button (headless: the text on standard error).
void ShowMessage(const std::string& text);
// The folder browser with `title`; true with the chosen folder.
bool BrowseForFolderDialog(const std::string& title, std::string& folder);
// The system's default beep (nothing headless).
void Beep();

// The program: the main loop, its timers and the signals that close it.
class TApplication {
 public:
  // Decides once whether a display is used: not when ForceHeadless was called, DISPLAY is
  // unset or empty, or the display cannot be opened (then a note goes to standard error).
  // Called by Run and by the first form shown; may be called earlier.
  void Initialize();
  void ForceHeadless() { forceHeadless_ = true; }
  bool Headless();

  // Shows `mainForm` and runs the loop until it closes, Terminate is called or SIGTERM /
  // SIGINT arrives (which closes the main form). Returns 0.
  int Run(TForm& mainForm);
  TForm* MainForm() const { return mainForm_; }
  // Ends the loop (and any modal run) after the running handler returns.
  void Terminate();
  bool Terminated() const { return terminated_; }
  // One pass without blocking: due timers (by the program's tick count), pending window
  // events, a pending close signal.
  void ProcessMessages();
  // One pass that waits up to `maxWaitMs` for the next timer or event. Loop use.
  void WaitAndProcess(uint32_t maxWaitMs);
  // For tests: forget the terminated state and the main form.
  void Reset();

  // Timer registry (TTimer use) and form bookkeeping (TForm use).
  void AddTimer(TTimer* t);
  void RemoveTimer(TTimer* t);
  void FormDestroyed(TForm* f);

 private:
  void RunDueTimers();
  void CheckSignal();
  uint32_t MsUntilNextTimer() const;

  bool initialized_ = false;
  bool forceHeadless_ = false;
  bool headless_ = true;
  bool terminated_ = false;
  TForm* mainForm_ = nullptr;
  std::vector<TTimer*> timers_;
};

TApplication& Application();

}  // namespace kv
