// The program's only window: a thin shell that turns Qt's paint, resize,
// mouse, wheel and key events into controller calls, runs the animation and
// network timers, and gives the controller its hooks (repaint, text prompt,
// clipboard, sound).
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "DravController.h"
#include "LclGfx.h"

class TfrmMain;

// The paint box: shows the off-screen frame and passes left clicks on.
class TTablePaintBox : public QWidget {
public:
  explicit TTablePaintBox(TfrmMain* owner);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  TfrmMain* FOwner;
};

class TfrmMain : public QWidget {
public:
  // The smallest window that keeps every screen usable: the board's holes
  // 13 pixels across, the play bar's captions inside their four buttons,
  // the hand's cards 95 pixels wide, the online room's rows at their
  // 18-pixel floor, and nothing overlapping. Smaller, the hand and the
  // buttons shrink out of use.
  static constexpr int MinWidth = 640;
  static constexpr int MinHeight = 480;

  // An invitation link from the command line opens its room at start, a
  // game record's file its replay.
  explicit TfrmMain(const std::string& invitation = {}, const std::string& record = {});
  ~TfrmMain() override;

  TDravController& Controller() { return *FController; }
  // Draws the current frame with painter, on the table's own surface.
  void DrawFrame(QPainter& painter);

  // The name the controller knows a key by, or nothing for keys it ignores.
  static std::optional<std::string> KeyName(int key, Qt::KeyboardModifiers mods);
  // Ctrl+Q, the desktop's key for leaving a program.
  static bool IsQuitKey(int key, Qt::KeyboardModifiers mods);
  // What a wheel turn of this many eighths of a degree scrolls.
  static int WheelAmount(int angleDelta) { return -angleDelta / 3; }

protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  friend class TTablePaintBox;
  // The card sizes the table will use, so that faces are made ahead.
  void ExpectCards();
  void ControllerChanged();
  void AnimationStep();
  void NetworkStep();
  void AskText(TPrompt prompt, const std::string& text, const std::string& defaultText);
  void ShowPendingPrompt();

  TTablePaintBox* pbTable;
  std::unique_ptr<TDravController> FController;
  std::unique_ptr<TLclGfx> FGfx;
  QTimer FAnimTimer;
  QTimer FNetTimer;
  QTimer FWarmTimer;  // resamples card faces ahead of need, one per step
  QElapsedTimer FClock;  // monotonic
  qint64 FLastTick = 0;
  TPrompt FAskPrompt = tpName;
  std::string FAskText;
  std::string FAskDefault;
};
