#include "MainWindow.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "DravRender.h"
#include "DravSound.h"
#include "SoundPlayer.h"
#include "WsLink.h"

namespace {

constexpr int AnimationMs = 16;
constexpr int NetworkMs = 50;
constexpr int WarmMs = 25;

}  // namespace

// ------------------------------------------------------------- paint box

TTablePaintBox::TTablePaintBox(TfrmMain* owner) : QWidget(owner), FOwner(owner) {
  // Every pixel is ours: no background fill before each paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(1, 1);
}

void TTablePaintBox::paintEvent(QPaintEvent*) {
  // Straight onto the window's own back buffer, which already has device
  // pixels: an image of our own in between would cost another whole frame
  // of memory (15 MB at 2560 x 1440) and a copy of it every frame.
  QPainter painter(this);
  FOwner->DrawFrame(painter);
}

void TTablePaintBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPointF p = event->position();
  FOwner->FController->MouseDown(p.x(), p.y());
}

void TTablePaintBox::resizeEvent(QResizeEvent*) {
  // Sizes arrive while the window is still being built, before the controller.
  if (!FOwner->FController) return;
  FOwner->FController->Resize(width(), height());
  FOwner->ExpectCards();
}

// ----------------------------------------------------------------- window

TfrmMain::TfrmMain(const std::string& invitation, const std::string& record) {
  setWindowTitle(QStringLiteral("vaskel"));
  pbTable = new TTablePaintBox(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pbTable);
  setFocusPolicy(Qt::StrongFocus);

  FGfx = std::make_unique<TLclGfx>();
  FAnimTimer.setInterval(AnimationMs);
  FAnimTimer.setTimerType(Qt::PreciseTimer);
  connect(&FAnimTimer, &QTimer::timeout, this, [this] { AnimationStep(); });
  FNetTimer.setInterval(NetworkMs);
  connect(&FNetTimer, &QTimer::timeout, this, [this] { NetworkStep(); });
  FClock.start();
  FWarmTimer.setInterval(WarmMs);
  connect(&FWarmTimer, &QTimer::timeout, this, [this] {
    if (!FGfx->WarmOneFace()) FWarmTimer.stop();
  });

  QIcon icon(QStringLiteral(":/VASKEL_ICO"));
  icon.addFile(QStringLiteral(":/VASKEL_PNG"));
  if (!icon.isNull()) {
    QGuiApplication::setWindowIcon(icon);
    setWindowIcon(icon);
  }

  FController = std::make_unique<TDravController>();
  TDravController& c = *FController;
  c.OnChange = [this] { ControllerChanged(); };
  c.OnAskText = [this](TPrompt prompt, const std::string& text, const std::string& def) {
    AskText(prompt, text, def);
  };
  c.OnCopyText = [](const std::string& s) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(s));
  };
  c.OnSound = [](TSoundKind kind) { PlaySound(kind); };
  c.OnMeasureRules = [this](const TLayout& layout) { return RulesScrollLimit(*FGfx, layout); };
  // Online play over WebSocket (ws:// or wss://).
  c.LinkFactory = [] { return std::make_unique<TWsLink>(); };
  PrepareSounds();

  setMinimumSize(MinWidth, MinHeight);
  resize(DesignWidth, DesignHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(DesignWidth / 2, DesignHeight / 2));
  }
  // The table fills the window, which is not laid out before it shows.
  c.Resize(DesignWidth, DesignHeight);
  c.Start(invitation, record);

  // The first frame is drawn now, before the window shows, with the faces
  // of the card sizes in use: fonts, strings, sprites and faces are then
  // ready when the user first looks.
  ExpectCards();
  const double dpr = devicePixelRatioF();
  QImage first(qRound(DesignWidth * dpr), qRound(DesignHeight * dpr),
               QImage::Format_ARGB32_Premultiplied);
  first.setDevicePixelRatio(dpr);
  FGfx->Prepare(first, [this](TGfx& g) { Render(g, *FController); });
}

TfrmMain::~TfrmMain() {
  FWarmTimer.stop();
  FAnimTimer.stop();
  FNetTimer.stop();
  FController.reset();
  FGfx.reset();
}

void TfrmMain::ExpectCards() {
  // The cards' sizes are known before any card is drawn (in the menu), so a
  // new game's first deal, and the first card a seat plays, find their
  // faces made.
  for (const TCardSize& s : CardSizesInUse(FController->Layout()))
    FGfx->ExpectCardSize(s.W, s.H, pbTable->devicePixelRatioF());
  if (!FWarmTimer.isActive()) FWarmTimer.start();
}

void TfrmMain::DrawFrame(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  FGfx->Canvas = &painter;
  Render(*FGfx, *FController);
  FGfx->Canvas = nullptr;
  // Faces of the sizes just drawn are made ahead, between frames.
  if (!FWarmTimer.isActive()) FWarmTimer.start();
}

void TfrmMain::ControllerChanged() {
  if (FController->NeedsPoll() && !FNetTimer.isActive()) FNetTimer.start();
  if (FController->NeedsTimer() && !FAnimTimer.isActive()) {
    // A fresh start: the first step never receives the idle time.
    FLastTick = FClock.elapsed();
    FAnimTimer.start();
  }
  pbTable->update();
}

void TfrmMain::AnimationStep() {
  const qint64 now = FClock.elapsed();
  FController->Tick(static_cast<double>(now - FLastTick));
  FLastTick = now;
  if (!FController->NeedsTimer()) FAnimTimer.stop();
  pbTable->update();
}

void TfrmMain::NetworkStep() {
  FController->PollNet(NetworkMs);
  if (!FController->NeedsPoll()) FNetTimer.stop();
}

void TfrmMain::AskText(TPrompt prompt, const std::string& text, const std::string& defaultText) {
  FAskPrompt = prompt;
  FAskText = text;
  FAskDefault = defaultText;
  // The dialog opens after the current event, never inside a controller call.
  QMetaObject::invokeMethod(this, [this] { ShowPendingPrompt(); }, Qt::QueuedConnection);
}

void TfrmMain::ShowPendingPrompt() {
  if (FAskPrompt == tpSaveCopy) {
    // A file to write: the desktop's own dialog, starting at the name offered.
    const QString path = QFileDialog::getSaveFileName(this, QString::fromStdString(FAskText),
                                                      QString::fromStdString(FAskDefault));
    if (!path.isEmpty() && FController) FController->TextEntered(FAskPrompt, path.toStdString());
    return;
  }
  bool ok = false;
  const QString text = QInputDialog::getText(this, QStringLiteral("vaskel"),
                                             QString::fromStdString(FAskText), QLineEdit::Normal,
                                             QString::fromStdString(FAskDefault), &ok);
  if (ok && FController) FController->TextEntered(FAskPrompt, text.toStdString());
}

std::optional<std::string> TfrmMain::KeyName(int key, Qt::KeyboardModifiers mods) {
  if (mods & (Qt::ControlModifier | Qt::AltModifier)) return std::nullopt;
  const bool keypad = mods & Qt::KeypadModifier;
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return std::string("Enter");
    case Qt::Key_Escape: return std::string("Escape");
    case Qt::Key_Up: return std::string("ArrowUp");
    case Qt::Key_Down: return std::string("ArrowDown");
    case Qt::Key_Left: return std::string("ArrowLeft");
    case Qt::Key_Right: return std::string("ArrowRight");
    case Qt::Key_Home: return std::string("Home");
    case Qt::Key_End: return std::string("End");
    case Qt::Key_PageUp: return std::string("PageUp");
    case Qt::Key_PageDown: return std::string("PageDown");
    case Qt::Key_Space: return std::string("Space");
    // Shift+Tab arrives as Backtab on most platforms, as Tab with Shift on some.
    case Qt::Key_Backtab: return std::string("ShiftTab");
    case Qt::Key_Tab: return std::string((mods & Qt::ShiftModifier) ? "ShiftTab" : "Tab");
    default: break;
  }
  // Only the main keyboard's digits pick cards; the keypad's are left alone.
  if (key >= Qt::Key_1 && key <= Qt::Key_5 && !keypad)
    return std::string(1, static_cast<char>('1' + (key - Qt::Key_1)));
  if (key >= Qt::Key_A && key <= Qt::Key_Z)
    return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
  return std::nullopt;
}

bool TfrmMain::IsQuitKey(int key, Qt::KeyboardModifiers mods) {
  return key == Qt::Key_Q && (mods & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

bool TfrmMain::focusNextPrevChild(bool) {
  // The table is one widget: Tab and Shift+Tab move the controller's own
  // focus ring instead of Qt's widget focus, so they must reach keyPressEvent.
  return false;
}

void TfrmMain::keyPressEvent(QKeyEvent* event) {
  // Ctrl+Q quits from every screen, as elsewhere on the desktop; closing the
  // window takes the same way out as its close button, saving the game.
  if (IsQuitKey(event->key(), event->modifiers())) {
    event->accept();
    close();
    return;
  }
  const auto name = KeyName(event->key(), event->modifiers());
  if (!name) {
    QWidget::keyPressEvent(event);
    return;
  }
  FController->KeyPress(*name);
  event->accept();
}

void TfrmMain::wheelEvent(QWheelEvent* event) {
  FController->Wheel(WheelAmount(event->angleDelta().y()));
  event->accept();
}

