// The FLTK side of the window layer: one widget for each control, one window for each form,
// and the FLTK message box, file dialog and folder browser. Widgets copy the controls' state
// in Sync; user input is written back into the controls through their User* calls.
// The layer's own headers come first: X11 defines macros (KeyPress ...) that clash with them.
#include "platform/files.h"
#include "platform/ui.h"
#include "platform/ui_backend.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/fl_utf8.h>
#include <FL/x.H>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kv {

namespace {

// The bold flag alone picks the face; the font's name is not looked at, so a TFont named "Tahoma"
// is drawn in FLTK's Helvetica.
Fl_Font FontOf(const TFont& f) {
  return f.bold ? FL_HELVETICA_BOLD : FL_HELVETICA;
}
int PixelsOf(const TFont& f) {
  // Points become pixels at 96 dpi, with 36 (half of 72) added to round to nearest: size 8 gives
  // 804 / 72 = 11. Very small sizes are raised to 6 pixels.
  return std::max(6, (f.size * 96 + 36) / 72);
}
Fl_Color ColorOf(TColor c) {
  // Each cast keeps the low byte of its shift. clDefault would come out as plain white, so
  // SyncCommon tests for it before it sets a background.
  return fl_rgb_color(static_cast<uchar>(c >> 16), static_cast<uchar>(c >> 8),
                      static_cast<uchar>(c));
}

// The character of the current key event, 0 when it carries none.
char32_t KeyOfEvent() {
  // The named keys are tested before the event text, so that both Enter keys give 13 whatever text
  // they carry.
  if (Fl::event_key() == FL_Escape) return 27;
  if (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter) return 13;
  if (Fl::event_key() == FL_BackSpace) return 8;
  const char* t = Fl::event_text();
  int n = Fl::event_length();
  if (t == nullptr || n <= 0) return 0;
  int len = 0;
  // Decodes just the first UTF-8 character of the text; t + n keeps the decoder inside it.
  unsigned c = fl_utf8decode(t, t + n, &len);
  return static_cast<char32_t>(c);
}

class FormWindow : public Fl_Double_Window {
 public:
  FormWindow(TForm& f) : Fl_Double_Window(f.ClientWidth(), f.ClientHeight()), form(f) {}
  int handle(int e) override {
    // The widgets get a shortcut first. What they leave reaches the form if it is Enter or Escape,
    // with preview = false because DispatchEvent has already shown the key to OnKeyPress.
    if (e == FL_SHORTCUT && Fl_Double_Window::handle(e)) return 1;
    if (e == FL_SHORTCUT) {
      char32_t k = KeyOfEvent();
      if ((k == 13 || k == 27) && form.HandleKey(k, false)) return 1;
      return 0;
    }
    return Fl_Double_Window::handle(e);
  }
  TForm& form;
};

// FLTK runs a window's callback for the close button and also for an Escape that nothing consumed.
// As this replaces the default callback, which hides the window, returning early leaves the form
// open.
void OnWindowCallback(Fl_Widget* w, void*) {
  // Escape that no button used is not a close request; the close button is.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  static_cast<FormWindow*>(w)->form.Close();
}

// The key preview of forms: a window's FL_KEYBOARD events reach its form first.
int DispatchEvent(int e, Fl_Window* w) {
  if (e == FL_KEYBOARD && w != nullptr) {
    // The cast yields null for windows that are not forms, such as the message box and the file
    // chooser, and their keys go straight on to FLTK.
    if (auto* fw = dynamic_cast<FormWindow*>(w);
        fw && fw->form.KeyPreview() && fw->form.OnKeyPress) {
      char32_t k = KeyOfEvent();
      if (k != 0) {
        // The handler works on a local copy: 0 consumes the event here, while another value is not
        // carried on, since the widgets read the key from the event again.
        fw->form.OnKeyPress(k);
        if (k == 0) return 1;
      }
    }
  }
  // The trailing underscore matters: Fl::handle would call this dispatcher again, whereas
  // Fl::handle_ does FLTK's normal delivery.
  return Fl::handle_(e, w);
}

class FormPeer : public TPeer {
 public:
  explicit FormPeer(TForm& f) : form_(f), win_(new FormWindow(f)) {
    // Constructing an FLTK group makes it the current one, so it is closed here; otherwise widgets
    // created later would become its children by accident.
    win_->end();
    win_->callback(OnWindowCallback);
    Sync();
  }
  ~FormPeer() override {
    win_->hide();
    delete win_;
  }
  void Sync() override {
    win_->copy_label(form_.Caption().c_str());
    if (win_->w() != form_.ClientWidth() || win_->h() != form_.ClientHeight())
      win_->size(form_.ClientWidth(), form_.ClientHeight());
    // Equal minimum and maximum sizes stop the user from resizing dialogs and single-border
    // windows.
    if (form_.BorderStyle() != TBorderStyle::Sizeable)
      win_->size_range(form_.ClientWidth(), form_.ClientHeight(), form_.ClientWidth(),
                       form_.ClientHeight());
    win_->color(ColorOf(clBtnFace));
  }
  FormWindow* Window() const { return win_; }

 private:
  TForm& form_;
  FormWindow* win_;
};

// Common part of the control peers: the widget belongs to the peer, not to the window.
template <class W>
class WidgetPeer : public TPeer {
 public:
  WidgetPeer(TControl& c, W* w) : ctl_(c), w_(w) {}
  ~WidgetPeer() override {
    // A group deletes the children it still holds, so the widget leaves its window before the peer
    // deletes it. Controls are members of the derived form and go before the TForm base, so their
    // peers normally run this while the window still exists.
    if (w_->parent()) w_->parent()->remove(w_);
    delete w_;
  }
  void Focus() override { w_->take_focus(); }

 protected:
  void SyncCommon() {
    if (w_->x() != ctl_.Left() || w_->y() != ctl_.Top() || w_->w() != ctl_.Width() ||
        w_->h() != ctl_.Height())
      w_->resize(ctl_.Left(), ctl_.Top(), ctl_.Width(), ctl_.Height());
    w_->labelfont(FontOf(ctl_.Font()));
    w_->labelsize(PixelsOf(ctl_.Font()));
    w_->labelcolor(ColorOf(ctl_.Font().color));
    // An explicit colour wins because the peers set their own default background before they call
    // SyncCommon. With clDefault the widget's present colour is left alone.
    if (ctl_.Color() != clDefault) w_->color(ColorOf(ctl_.Color()));
    if (ctl_.Enabled())
      w_->activate();
    else
      w_->deactivate();
    // The qualified call reads the widget's own flag, not whether its window is on screen, so show
    // and hide run only on a real change.
    if (ctl_.Visible() && !w_->Fl_Widget::visible())
      w_->show();
    else if (!ctl_.Visible() && w_->Fl_Widget::visible())
      w_->hide();
    // The whole parent is repainted because labels and pictures have no box of their own; without
    // the background being redrawn, their old text or pixels would stay visible underneath.
    if (w_->parent()) w_->parent()->redraw();
  }
  TControl& ctl_;
  W* w_;
};

class LabelPeer : public WidgetPeer<Fl_Box> {
 public:
  explicit LabelPeer(TLabel& l) : WidgetPeer(l, new Fl_Box(0, 0, 1, 1)), l_(l) {
    w_->box(FL_NO_BOX);
    Sync();
  }
  void Sync() override {
    w_->copy_label(l_.Caption().c_str());
    Fl_Align a = FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE;
    // Wrapped text is clipped to the bounds. Without wrapping there is no clip flag, which lets a
    // long caption run past the width.
    if (l_.WordWrap()) a |= FL_ALIGN_WRAP | FL_ALIGN_CLIP;
    w_->align(a);
    SyncCommon();
  }

 private:
  TLabel& l_;
};

class PanelPeer : public WidgetPeer<Fl_Box> {
 public:
  explicit PanelPeer(TPanel& p) : WidgetPeer(p, new Fl_Box(0, 0, 1, 1)), p_(p) {
    w_->box(FL_UP_BOX);
    w_->color(ColorOf(clBtnFace));
    Sync();
  }
  void Sync() override {
    w_->copy_label(p_.Caption().c_str());
    w_->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    SyncCommon();
  }

 private:
  TPanel& p_;
};

class ImagePeer : public WidgetPeer<Fl_Box> {
 public:
  explicit ImagePeer(TImage& i) : WidgetPeer(i, new Fl_Box(0, 0, 1, 1)), i_(i) {
    w_->box(FL_NO_BOX);
    w_->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    Sync();
  }
  // The image is detached first because img_ is destroyed before the base destructor deletes the
  // widget, which would otherwise still point at it.
  ~ImagePeer() override { w_->image(nullptr); }
  void Sync() override {
    // Fl_RGB_Image refers to the pixel bytes without copying them. So the widget lets go of the
    // image, then the image is freed, and only then may pixels_ change; pixels_ must live as long
    // as img_.
    w_->image(nullptr);
    img_.reset();
    pixels_ = i_.Pixels();
    if (!pixels_.empty()) {
      img_ =
          std::make_unique<Fl_RGB_Image>(pixels_.data(), i_.PictureWidth(), i_.PictureHeight(), 3);
      w_->image(img_.get());
    }
    SyncCommon();
  }

 private:
  TImage& i_;
  std::vector<uint8_t> pixels_;
  std::unique_ptr<Fl_RGB_Image> img_;
};

class KvInput : public Fl_Input {
 public:
  KvInput(TEdit& e) : Fl_Input(0, 0, 1, 1), edit(e) {}
  int handle(int ev) override {
    // Alt and Meta combinations skip the filter and go straight to FLTK.
    if (ev == FL_KEYBOARD && !(Fl::event_state() & (FL_ALT | FL_META))) {
      char32_t k = KeyOfEvent();
      // Keys without text, such as the arrows, give 0 and are not filtered; neither are Escape,
      // Tab (9) and Delete (127).
      if (k != 0 && k != 27 && k != 9 && k != 127) {
        char32_t orig = k;
        // The control learns the current caret and selection before the filter runs, so a KeyPress
        // handler can judge the key by where it would land.
        SyncSelection();
        edit.UserKey(k);
        if (k == 0) return 1;  // refused
        // FLTK would insert the character of the original event, so a substituted one is put in by
        // hand over the selection. If a filter turns "," into ".", the "." is inserted and the
        // event ends here. An unchanged key falls through to Fl_Input.
        if (k != orig && k >= 32) {
          char buf[8];
          int n = fl_utf8encode(static_cast<unsigned>(k), buf);
          replace(position(), mark(), buf, n);
          SyncBack();
          return 1;
        }
        // Returning 0 makes FLTK offer the key again as a shortcut, which is how it reaches
        // FormWindow::handle.
        if (k == 13) return 0;  // Enter goes on to the form (default button)
      }
      int r = Fl_Input::handle(ev);
      SyncBack();
      return r;
    }
    if (ev == FL_UNFOCUS) {
      int r = Fl_Input::handle(ev);
      // The text is copied back before Exit, so that an OnExit handler sees the final contents.
      SyncBack();
      edit.Exit();
      return r;
    }
    int r = Fl_Input::handle(ev);
    if (ev == FL_PUSH || ev == FL_DRAG || ev == FL_RELEASE || ev == FL_PASTE) SyncBack();
    return r;
  }
  void SyncSelection() {
    // The caret may stand on either side of the mark, so the two are ordered first: caret 2 and
    // mark 5, or the reverse, both give start 2 and length 3.
    int a = std::min(position(), mark()), b = std::max(position(), mark());
    edit.UserSetSelection(static_cast<size_t>(a), static_cast<size_t>(b - a));
  }
  void SyncBack() {
    int a = std::min(position(), mark()), b = std::max(position(), mark());
    std::string v = value() ? value() : "";
    edit.UserSetText(v, static_cast<size_t>(a), static_cast<size_t>(b - a));
  }
  TEdit& edit;
};

class EditPeer : public WidgetPeer<KvInput> {
 public:
  explicit EditPeer(TEdit& e) : WidgetPeer(e, new KvInput(e)), e_(e) { Sync(); }
  void Sync() override {
    // The widget is written only when its text differs. After SyncBack both sides agree, so a Sync
    // during typing does not reset the caret.
    if (std::string(w_->value() ? w_->value() : "") != e_.Text()) {
      w_->value(e_.Text().c_str());
      // The caret goes to the end of the selection and the mark to its start: start 2 with length
      // 3 gives caret 5, mark 2.
      w_->position(static_cast<int>(e_.SelStart() + e_.SelLength()),
                   static_cast<int>(e_.SelStart()));
    }
    w_->readonly(e_.ReadOnly() ? 1 : 0);
    w_->maximum_size(e_.MaxLength() > 0 ? e_.MaxLength() : 32767);
    w_->textfont(FontOf(e_.Font()));
    w_->textsize(PixelsOf(e_.Font()));
    w_->textcolor(ColorOf(e_.Font().color));
    w_->color(e_.ReadOnly() ? ColorOf(clBtnFace) : ColorOf(clWindow));
    SyncCommon();
  }

 private:
  TEdit& e_;
};

class ListBoxPeer : public WidgetPeer<Fl_Hold_Browser> {
 public:
  explicit ListBoxPeer(TListBox& l) : WidgetPeer(l, new Fl_Hold_Browser(0, 0, 1, 1)), l_(l) {
    // Turns off FLTK's "@" formatting codes, so items that contain them are shown literally.
    w_->format_char(0);
    w_->callback(
        [](Fl_Widget* w, void* d) {
          static_cast<TListBox*>(d)->UserSetItemIndex(static_cast<Fl_Hold_Browser*>(w)->value() -
                                                      1);
        },
        &l_);
    Sync();
  }
  void Sync() override {
    // The list is rebuilt only when the items changed, because clearing the browser would also
    // lose its scroll position.
    if (shown_ != l_.Items()) {
      w_->clear();
      for (const auto& s : l_.Items()) w_->add(s.c_str());
      shown_ = l_.Items();
    }
    w_->value(l_.ItemIndex() + 1);
    w_->textfont(FontOf(l_.Font()));
    w_->textsize(PixelsOf(l_.Font()));
    SyncCommon();
  }

 private:
  TListBox& l_;
  std::vector<std::string> shown_;
};

class ComboPeer : public WidgetPeer<Fl_Choice> {
 public:
  explicit ComboPeer(TComboBox& c) : WidgetPeer(c, new Fl_Choice(0, 0, 1, 1)), c_(c) {
    w_->callback(
        [](Fl_Widget* w, void* d) {
          static_cast<TComboBox*>(d)->UserSetItemIndex(static_cast<Fl_Choice*>(w)->value());
        },
        &c_);
    Sync();
  }
  void Sync() override {
    if (shown_ != c_.Items()) {
      shown_ = c_.Items();
      // Items are plain labels: no menu paths are parsed, and "&" is doubled so that it is
      // drawn rather than taken as a shortcut mark.
      labels_.clear();
      // Every label is finished before a pointer to one is taken below: growing the vector moves
      // the strings and can leave earlier c_str() pointers dangling.
      for (const auto& s : shown_) {
        std::string l;
        for (char ch : s) l += ch == '&' ? std::string("&&") : std::string(1, ch);
        labels_.push_back(std::move(l));
      }
      // One extra zeroed entry ends the menu, since FLTK stops at an item with null text.
      menu_.assign(labels_.size() + 1, Fl_Menu_Item{});
      for (size_t i = 0; i < labels_.size(); ++i) menu_[i].text = labels_[i].c_str();
      // FLTK uses this array in place, so menu_ and the labels it points to are kept as members.
      w_->menu(menu_.data());
    }
    if (c_.ItemIndex() >= 0)
      w_->value(c_.ItemIndex());
    else
      w_->value(static_cast<const Fl_Menu_Item*>(nullptr));
    // The cast above selects the overload taking an item; a null item shows an empty choice when
    // nothing is selected.
    w_->textfont(FontOf(c_.Font()));
    w_->textsize(PixelsOf(c_.Font()));
    w_->color(ColorOf(clWindow));
    SyncCommon();
  }

 private:
  TComboBox& c_;
  std::vector<std::string> shown_, labels_;
  std::vector<Fl_Menu_Item> menu_;
};

class ButtonPeer : public WidgetPeer<Fl_Button> {
 public:
  explicit ButtonPeer(TButton& b) : WidgetPeer(b, new Fl_Button(0, 0, 1, 1)), b_(b) {
    // Going through Click applies the same hidden and disabled checks, OnClick and modal result as
    // a press made from code.
    w_->callback([](Fl_Widget*, void* d) { static_cast<TButton*>(d)->Click(); }, &b_);
    Sync();
  }
  void Sync() override {
    w_->copy_label(b_.Caption().c_str());
    w_->box(FL_UP_BOX);
    w_->down_box(FL_DOWN_BOX);
    w_->color(ColorOf(clBtnFace));
    SyncCommon();
  }

 private:
  TButton& b_;
};

class CheckPeer : public WidgetPeer<Fl_Check_Button> {
 public:
  explicit CheckPeer(TCheckBox& c) : WidgetPeer(c, new Fl_Check_Button(0, 0, 1, 1)), c_(c) {
    w_->callback(
        [](Fl_Widget* w, void* d) {
          // FLTK has already toggled the box when the callback runs, so value() is the new state.
          static_cast<TCheckBox*>(d)->UserSetChecked(static_cast<Fl_Check_Button*>(w)->value() !=
                                                     0);
        },
        &c_);
    Sync();
  }
  void Sync() override {
    w_->copy_label(c_.Caption().c_str());
    w_->value(c_.Checked() ? 1 : 0);
    SyncCommon();
  }

 private:
  TCheckBox& c_;
};

std::unique_ptr<TPeer> MakeControlPeer(TControl& c) {
  // dynamic_cast also matches descendants, so a form's own subclass of TEdit gets an EditPeer. A
  // control of no known kind gets no peer and is not drawn.
  if (auto* p = dynamic_cast<TLabel*>(&c)) return std::make_unique<LabelPeer>(*p);
  if (auto* p = dynamic_cast<TEdit*>(&c)) return std::make_unique<EditPeer>(*p);
  if (auto* p = dynamic_cast<TListBox*>(&c)) return std::make_unique<ListBoxPeer>(*p);
  if (auto* p = dynamic_cast<TButton*>(&c)) return std::make_unique<ButtonPeer>(*p);
  if (auto* p = dynamic_cast<TCheckBox*>(&c)) return std::make_unique<CheckPeer>(*p);
  if (auto* p = dynamic_cast<TComboBox*>(&c)) return std::make_unique<ComboPeer>(*p);
  if (auto* p = dynamic_cast<TPanel*>(&c)) return std::make_unique<PanelPeer>(*p);
  if (auto* p = dynamic_cast<TImage*>(&c)) return std::make_unique<ImagePeer>(*p);
  return nullptr;
}

// Runs the loop until `w` is no longer shown or the program ends.
void RunWindow(Fl_Window& w) {
  while (w.shown() && !Application().Terminated()) Application().WaitAndProcess(100);
  // Still shown here means that the program was terminated, so the window is taken down before the
  // caller goes on.
  if (w.shown()) w.hide();
}

// The class library's filter ("desc|*.a;*.b|desc2|pat") in FLTK's form ("desc (pat)\t...").
std::string FltkFilter(const std::string& filter) {
  // For example "Ini|*.ini;*.cfg|All|*.*" splits into four parts and becomes "Ini
  // ({*.ini,*.cfg})", a tab, then "All (*)".
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string::npos ? bar : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::string out;
  // The parts are taken in pairs; a last description without a pattern is dropped. An empty filter
  // yields one empty part, hence no pair, and the result is "*".
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string pat = parts[i + 1];
    if (pat.find(';') != std::string::npos) {
      std::string joined = "{";
      for (char ch : pat) joined += ch == ';' ? ',' : ch;
      pat = joined + "}";
    }
    // FLTK would match the dot literally and hide files without an extension.
    if (pat == "*.*") pat = "*";
    if (!out.empty()) out += '\t';
    out += parts[i] + " (" + pat + ")";
  }
  return out.empty() ? std::string("*") : out;
}

class FltkDialogs : public TDialogs {
 public:
  void ShowMessage(const std::string& text) override {
    // fl_measure uses the current font, so it is set to the face and size of the box's label. tw
    // goes in as the wrap width of 360 and comes back as the width really used.
    fl_font(FL_HELVETICA, 13);
    int tw = 360, th = 0;
    fl_measure(text.c_str(), tw, th, 0);
    int w = std::max(220, tw + 40), h = th + 80;
    // The window is declared before its children so that they are destroyed first and leave it;
    // otherwise it would try to delete objects on the stack.
    Fl_Double_Window win(w, h);
    std::string title = ExtractFileName(ProgramPath());
    win.copy_label(title.c_str());
    Fl_Box box(20, 15, w - 40, th + 10);
    box.copy_label(text.c_str());
    box.labelfont(FL_HELVETICA);
    box.labelsize(13);
    box.align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    Fl_Button ok((w - 75) / 2, h - 40, 75, 25, "OK");
    ok.callback([](Fl_Widget* b, void*) { b->window()->hide(); });
    ok.shortcut(FL_Enter);
    win.end();
    win.set_modal();
    Center(win);
    win.show();
    RunWindow(win);
  }

  bool OpenFile(const TOpenDialog& dlg, std::string& fileName) override {
    std::string dir = dlg.initialDir.empty() ? std::string(".") : dlg.initialDir;
    std::string pattern = FltkFilter(dlg.filter);
    Fl_File_Chooser fc(dir.c_str(), pattern.c_str(), Fl_File_Chooser::SINGLE, dlg.title.c_str());
    fc.show();
    while (fc.shown() && !Application().Terminated()) Application().WaitAndProcess(100);
    if (fc.shown()) fc.hide();
    if (Application().Terminated() || fc.count() < 1 || fc.value() == nullptr) return false;
    fileName = fc.value();
    return !fileName.empty();
  }

  // The chooser's own answer to Enter on a folder is to open it, so a folder typed in full
  // could only be taken with the OK button. Enter on the typed name of an existing folder
  // (with or without a "/" at its end) takes it here, as OK does.
  struct TypedFolder {
    Fl_File_Chooser* chooser = nullptr;
    Fl_Callback* chooserCallback = nullptr;
    void* chooserData = nullptr;
    std::string taken;
  };
  static void OnFolderName(Fl_Widget* w, void* data) {
    auto* t = static_cast<TypedFolder*>(data);
    auto* in = static_cast<Fl_File_Input*>(w);
    const bool enter = Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter;
    if (enter && in->value() != nullptr && DirectoryExists(in->value())) {
      t->taken = in->value();
      t->chooser->hide();
      return;
    }
    // Other input events go to the chooser's own callback with its own data, so its normal
    // handling of typed names keeps working.
    if (t->chooserCallback) t->chooserCallback(w, t->chooserData);
  }
  static Fl_File_Input* FindFileInput(Fl_Group* g) {
    for (int i = 0; i < g->children(); ++i) {
      Fl_Widget* c = g->child(i);
      // Searches depth first through nested groups and returns the first file input found, or
      // nullptr.
      if (auto* in = dynamic_cast<Fl_File_Input*>(c)) return in;
      if (Fl_Group* sub = c->as_group())
        if (Fl_File_Input* in = FindFileInput(sub)) return in;
    }
    return nullptr;
  }

  bool BrowseFolder(const std::string& title, std::string& folder) override {
    Fl_File_Chooser fc("/", "*", Fl_File_Chooser::DIRECTORY, title.c_str());
    fc.show();
    TypedFolder typed;
    typed.chooser = &fc;
    Fl_File_Input* in = nullptr;
    // The chooser does not expose its window, so it is looked up by title among the shown windows,
    // which is why show() comes first. When none is found, the chooser simply runs with its own
    // behaviour.
    for (Fl_Window* w = Fl::first_window(); w != nullptr && in == nullptr; w = Fl::next_window(w))
      if (w->label() != nullptr && title == w->label()) in = FindFileInput(w);
    if (in != nullptr) {
      typed.chooserCallback = in->callback();
      typed.chooserData = in->user_data();
      in->callback(OnFolderName, &typed);
    }
    while (fc.shown() && !Application().Terminated()) Application().WaitAndProcess(100);
    if (fc.shown()) fc.hide();
    // The callback is put back before `typed` goes out of scope, because the input holds a pointer
    // to it.
    if (in != nullptr) in->callback(typed.chooserCallback, typed.chooserData);
    if (Application().Terminated()) return false;
    std::string f;
    if (!typed.taken.empty()) {
      f = typed.taken;
    } else {
      if (fc.count() < 1 || fc.value() == nullptr) return false;
      f = fc.value();
    }
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    // Trailing slashes are gone by now: "/srv/" became "/srv", while "/" kept its single
    // character.
    if (f.empty()) return false;
    folder = f;
    return true;
  }

  void RunModal(TForm& form) override {
    form.Show();
    // The form can end the run by hiding or by setting a result; the 100 ms limit bounds each
    // wait, and timers keep running meanwhile.
    while (form.Visible() && form.ModalResult() == mrNone && !Application().Terminated())
      Application().WaitAndProcess(100);
  }

  static void Center(Fl_Window& w) { w.position((Fl::w() - w.w()) / 2, (Fl::h() - w.h()) / 2); }
};

FltkDialogs g_fltkDialogs;

}  // namespace

bool BackendOpenDisplay() {
  // The display is tried with Xlib first because FLTK's own opening ends the program on failure.
  // The open connection is then handed to FLTK.
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  fl_open_display(d);
  Fl::event_dispatch(DispatchEvent);
  Fl::scheme("gtk+");
  return true;
}

void BackendWatchFd(int fd) {
  // The callback is empty on purpose: becoming readable is enough to end Fl::wait, and the data is
  // left for the descriptor's owner to read.
  Fl::add_fd(
      fd, FL_READ, [](FL_SOCKET, void*) {}, nullptr);
}

void BackendShowForm(TForm& form) {
  // The window is created on the first show and reused afterwards; controls registered since then
  // get their widgets in the loop below.
  if (form.Peer() == nullptr) form.SetPeer(std::make_unique<FormPeer>(form));
  auto* fp = static_cast<FormPeer*>(form.Peer());
  FormWindow* win = fp->Window();
  // While the window is the current group, new widgets become its children in registration order,
  // so later controls are drawn over earlier ones.
  win->begin();
  for (TControl* c : form.Controls())
    if (c->Peer() == nullptr) c->SetPeer(MakeControlPeer(*c));
  win->end();
  fp->Sync();
  // Modality is set before show() because FLTK applies it when the window is created on screen.
  if (form.Modal())
    win->set_modal();
  else
    win->set_non_modal();
  // A window already on screen keeps its place, so showing a form again does not undo a move by
  // the user.
  if (!win->shown()) {
    switch (form.Position()) {
      case TFormPosition::ScreenCenter:
        FltkDialogs::Center(*win);
        break;
      case TFormPosition::MainFormCenter: {
        TForm* m = Application().MainForm();
        if (m != nullptr && m != &form && m->Peer() != nullptr) {
          Fl_Window* mw = static_cast<FormPeer*>(m->Peer())->Window();
          // Centres over the main window: with that at x 100 and 800 wide, a form 320 wide goes to
          // 100 + 240 = 340.
          win->position(mw->x() + (mw->w() - win->w()) / 2, mw->y() + (mw->h() - win->h()) / 2);
        } else {
          FltkDialogs::Center(*win);
        }
        break;
      }
      case TFormPosition::Designed:
        break;
    }
  }
  win->show();
  Fl::flush();
}

void BackendHideForm(TForm& form) {
  // Hiding keeps the peer for the next show; a form that was never shown has none, and nothing
  // happens.
  if (auto* fp = static_cast<FormPeer*>(form.Peer())) fp->Window()->hide();
}

void BackendWait(double seconds) {
  // Fl::check handles pending events without blocking, whereas Fl::wait may sleep for the given
  // time but returns early when something happens.
  if (seconds <= 0)
    Fl::check();
  else
    Fl::wait(seconds);
}

TDialogs& BackendDialogs() {
  return g_fltkDialogs;
}

void BackendBeep() {
  fl_beep();
}

}  // namespace kv
