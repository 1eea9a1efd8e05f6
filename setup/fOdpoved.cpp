#include "setup/fOdpoved.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kv {

namespace {

constexpr int kButtonW = 75, kButtonH = 25;
constexpr int kButtonRight = 9, kButtonBottom = 11, kButtonGap = 5;

// A 41 by 41 question mark: a white "?" on a blue disc, on the form's face colour.
std::vector<uint8_t> QuestionPicture() {
  constexpr int kSize = 41;
  static const char* const kGlyph[7] = {".###.", "#...#", "....#", "...#.",
                                        "..#..", ".....", "..#.."};
  std::vector<uint8_t> rgb(kSize * kSize * 3);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      uint8_t r = 0xF0, g = 0xF0, b = 0xF0;
      int dx = x - 20, dy = y - 20;
      if (dx * dx + dy * dy <= 19 * 19) {
        r = 0x1E, g = 0x5A, b = 0xC8;
        int gx = (x - 10) / 4, gy = (y - 6) / 4;
        if (x >= 10 && y >= 6 && gx < 5 && gy < 7 && kGlyph[gy][gx] == '#') r = g = b = 0xFF;
      }
      uint8_t* p = &rgb[(y * kSize + x) * 3];
      p[0] = r, p[1] = g, p[2] = b;
    }
  }
  return rgb;
}

}  // namespace

TfOdp::TfOdp() {
  SetCaption("K-Varlon");
  SetBorderStyle(TBorderStyle::Dialog);
  SetKeyPreview(true);
  SetPosition(TFormPosition::MainFormCenter);
  TFont font;
  font.name = "MS Sans Serif";
  font.size = 8;
  SetFont(font);
  for (TControl* c : Controls()) c->SetFont(font);

  Image1.SetBounds(12, 12, 41, 41);
  Image1.SetPicture(41, 41, QuestionPicture());
  Label1.SetWordWrap(true);
  Label1.SetBounds(62, 12, 241, 57);
  Button1.SetCaption("&Yes");
  Button1.OnClick = [this] { Button1Click(); };
  Button2.SetCaption("&No");
  Button2.OnClick = [this] { Button2Click(); };
  OnKeyPress = [this](char32_t& key) { FormKeyPress(key); };
  OnActivate = [this] { FormActivate(); };
  ResizeForm(308, 120);
}

void TfOdp::ResizeForm(int width, int height) {
  SetClientSize(width, height);
  int top = height - kButtonBottom - kButtonH;
  int noLeft = width - kButtonRight - kButtonW;
  Button2.SetBounds(noLeft, top, kButtonW, kButtonH);
  Button1.SetBounds(noLeft - kButtonGap - kButtonW, top, kButtonW, kButtonH);
}

void TfOdp::Button1Click() {
  Vysledek = true;
  Close();
}

void TfOdp::Button2Click() {
  Vysledek = false;
  Close();
}

void TfOdp::FormKeyPress(char32_t& key) {
  if (key == 27) {
    key = 0;
    Close();
  }
}

void TfOdp::FormActivate() {
  Button1.SetFocus();
}

bool AskYesNo(const std::string& question) {
  TfOdp form;
  form.Vysledek = false;
  form.Label1.SetCaption(question);
  if (std::count(question.begin(), question.end(), '\n') > 2) {
    form.ResizeForm(600, 260);
    form.Label1.SetBounds(form.Label1.Left(), form.Label1.Top(), 400, 150);
  }
  form.ShowModal();
  return form.Vysledek;
}

}  // namespace kv
