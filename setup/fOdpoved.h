// TfOdp: the modal yes/no question of Prepwiz, and AskYesNo, which asks it. The form shows
// the question beside a question-mark picture with the buttons "&Yes" and "&No" at the bottom
// right; "&Yes" has the focus, Escape closes the form and answers No.
//
// Thread rule: main thread only, as every form.
#pragma once

#include <string>

#include "platform/ui.h"

namespace kv {

class TfOdp : public TForm {
 public:
  TfOdp();

  // The answer: true for Yes. False until "&Yes" is pressed.
  bool Vysledek = false;

  TLabel Label1{*this};
  TImage Image1{*this};
  TButton Button1{*this};
  TButton Button2{*this};

  void Button1Click();
  void Button2Click();
  void FormKeyPress(char32_t& key);
  void FormActivate();

  // Gives the form a new client size; the buttons keep their distance from the bottom right.
  void ResizeForm(int width, int height);
};

// Shows `question` modally and returns true when the user answered Yes. A question with more
// than two line feeds gets the larger form (600 by 260, text 400 by 150).
bool AskYesNo(const std::string& question);

}  // namespace kv
