// TNumEdit: an edit control that lets the user type only an integer, decimal or (with Hex)
// hexadecimal, and can hold it within a range [MinValue, MaxValue]; MinValue = MaxValue means
// no range. Refused keys are dropped with the system's beep; small letters are typed as
// capitals. When the focus leaves the control, a number outside the range is replaced by the
// nearest bound.
//
// Thread rule: as every control, it belongs to the main thread.
#pragma once

#include <cstdint>

#include "platform/ui.h"

namespace kv {

class TNumEdit : public TEdit {
 public:
  // The control with AllowEmpty True, no range, decimal, no minimum digits.
  explicit TNumEdit(TForm& owner) : TEdit(owner) {}

  bool AllowEmpty() const { return FAllowEmpty; }
  void SetAllowEmpty(bool v) { FAllowEmpty = v; }
  int32_t MinValue() const { return FMinValue; }
  void SetMinValue(int32_t v) { FMinValue = v; }
  int32_t MaxValue() const { return FMaxValue; }
  void SetMaxValue(int32_t v) { FMaxValue = v; }
  bool Hex() const { return FHex; }
  // Switching the base keeps the value: a non-empty text is rewritten in the new base.
  void SetHex(bool v);
  int32_t Digits() const { return FDigits; }
  // The minimum number of hexadecimal digits; a non-empty text is rewritten.
  void SetDigits(int32_t v);

  // The text read as a number and held within the range.
  int32_t Value() const { return GetValue(); }
  void SetValue(int32_t v);
  int32_t GetValue() const;

  // Whether the typed character `key` may go into the text at the current selection.
  virtual bool IsValidChar(char32_t key);

  // The text read as an integer: with Hex as hexadecimal (up to 8 digits, the 32-bit pattern),
  // otherwise as decimal with an optional sign. A text that is no such number, the empty one
  // included, reads 0 and still gives true; false (and 0) is left for a fault, which reading
  // a text cannot raise here.
  bool TryGetNumber(int32_t& number) const;
  // `value` held within [MinValue, MaxValue]; unchanged when the two are equal.
  int32_t ClampValue(int32_t value) const;

 protected:
  void KeyPress(char32_t& key) override;
  void DoExit() override;

 private:
  bool FAllowEmpty = true;
  int32_t FMinValue = 0;
  int32_t FMaxValue = 0;
  bool FHex = false;
  int32_t FDigits = 0;
};

}  // namespace kv
