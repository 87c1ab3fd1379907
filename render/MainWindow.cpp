#include "MainWindow.h"

#include <QClipboard>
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

constexpr int DesignWidth = 1100;
constexpr int DesignHeight = 760;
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
  const QImage& frame = FOwner->DrawFrame(width(), height(), devicePixelRatioF());
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), frame);
}

void TTablePaintBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPointF p = event->position();
  FOwner->FController->MouseDown(p.x(), p.y());
}

void TTablePaintBox::resizeEvent(QResizeEvent*) {
  // Sizes arrive while the window is still being built, before the controller.
  if (FOwner->FController) FOwner->FController->Resize(width(), height());
}

// ----------------------------------------------------------------- window

TfrmMain::TfrmMain() {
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
  c.OnAskText = [this](int32_t tag, const std::string& prompt, const std::string& def) {
    AskText(tag, prompt, def);
  };
  c.OnCopyText = [](const std::string& s) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(s));
  };
  c.OnSound = [](TSoundKind kind) { PlaySound(kind); };
  // Online play over WebSocket (ws:// or wss://).
  c.LinkFactory = [] { return std::make_unique<TWsLink>(); };
  PrepareSounds();

  resize(DesignWidth, DesignHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(DesignWidth / 2, DesignHeight / 2));
  }
  c.Resize(pbTable->width() > 1 ? pbTable->width() : DesignWidth,
           pbTable->height() > 1 ? pbTable->height() : DesignHeight);
  c.Start();
}

TfrmMain::~TfrmMain() {
  FWarmTimer.stop();
  FAnimTimer.stop();
  FNetTimer.stop();
  FController.reset();
  FGfx.reset();
}

const QImage& TfrmMain::DrawFrame(int width, int height, double dpr) {
  // The image has device pixels, so the table stays crisp on high-density
  // screens, while drawing (and the controller) work in logical pixels.
  const QSize device(qMax(1, qRound(width * dpr)), qMax(1, qRound(height * dpr)));
  if (FBuffer.size() != device || FBuffer.devicePixelRatio() != dpr) {
    FBuffer = QImage(device, QImage::Format_ARGB32_Premultiplied);
    FBuffer.setDevicePixelRatio(dpr);
  }
  QPainter painter(&FBuffer);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  FGfx->Canvas = &painter;
  Render(*FGfx, *FController);
  FGfx->Canvas = nullptr;
  // Faces of the sizes just drawn are made ahead, between frames.
  if (!FWarmTimer.isActive()) FWarmTimer.start();
  return FBuffer;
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

void TfrmMain::AskText(int32_t tag, const std::string& prompt, const std::string& defaultText) {
  FAskTag = tag;
  FAskPrompt = prompt;
  FAskDefault = defaultText;
  // The dialog opens after the current event, never inside a controller call.
  QMetaObject::invokeMethod(this, [this] { ShowPendingPrompt(); }, Qt::QueuedConnection);
}

void TfrmMain::ShowPendingPrompt() {
  bool ok = false;
  const QString text = QInputDialog::getText(this, QStringLiteral("vaskel"),
                                             QString::fromStdString(FAskPrompt), QLineEdit::Normal,
                                             QString::fromStdString(FAskDefault), &ok);
  if (ok && FController) FController->TextEntered(FAskTag, text.toStdString());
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
    default: break;
  }
  // Only the main keyboard's digits pick cards; the keypad's are left alone.
  if (key >= Qt::Key_1 && key <= Qt::Key_5 && !keypad)
    return std::string(1, static_cast<char>('1' + (key - Qt::Key_1)));
  if (key >= Qt::Key_A && key <= Qt::Key_Z)
    return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
  return std::nullopt;
}

void TfrmMain::keyPressEvent(QKeyEvent* event) {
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

