#include "pwc_instrument_window.h"

#include <QFormLayout>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "qvp3_audio/lv2_instrument.h"
#include "qvp3_audio/vst_effect.h"
#include "qvp3_audio/vst_host.h"

namespace qvp3::pwc {

namespace {

constexpr int kSteps = 1000;
constexpr int kEditorIdleMs = 50;

QSlider* newSlider(QWidget& body, int index, float fraction) {
    auto* slider = new QSlider(Qt::Horizontal, &body);
    slider->setRange(0, kSteps);
    slider->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0f, 1.0f) * kSteps)));
    slider->setObjectName(QStringLiteral("setting%1").arg(index));
    return slider;
}

}  // namespace

PwcInstrumentWindow::PwcInstrumentWindow(QWidget& area, std::function<void()> edited)
    : area_(&area), edited_(std::move(edited)) {}

PwcInstrumentWindow::~PwcInstrumentWindow() { Close(); }

QWidget* PwcInstrumentWindow::newBody(bool form) {
    Close();
    if (!area_) return nullptr;
    if (area_->layout() == nullptr) {
        auto* layout = new QVBoxLayout(area_);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    scroll_ = new QScrollArea(area_);
    scroll_->setObjectName(QStringLiteral("SamplePlayerWindow"));
    scroll_->setWidgetResizable(true);
    area_->layout()->addWidget(scroll_);
    auto* body = new QWidget;
    if (form) new QFormLayout(body);
    scroll_->setWidget(body);
    return body;
}

// The editor in a native window of the size the plug-in asks for (the area
// scrolls when it is larger), as the effect panel shows an effect's. Idle
// calls keep it running. Its changes reach the host by no call of their
// own: a move of a parameter seen at an idle call is reported as an edit.
bool PwcInstrumentWindow::OpenOwnEditor(CVSTHost& host, int slot) {
    QWidget* body = newBody(false);
    if (body == nullptr) return false;
    scroll_->setWidgetResizable(false);
    body->setAttribute(Qt::WA_NativeWindow);
    const auto fit = [&host, slot, body] {
        vst::ERect rect{};
        if (host.audPluginEditGetRect(slot, rect) && rect.right > rect.left && rect.bottom > rect.top) {
            body->setFixedSize(rect.right - rect.left, rect.bottom - rect.top);
        }
    };
    fit();
    host.audPluginEditOpen(slot, reinterpret_cast<void*>(static_cast<std::uintptr_t>(body->winId())));
    editorHost_ = &host;
    editorSlot_ = slot;
    // Some plug-ins know their size only once the editor is open.
    fit();
    const auto values = [&host, slot] {
        std::vector<float> now;
        if (CEffect* effect = host.GetEffect(slot)) {
            for (int i = 0; i < effect->NumParams(); ++i) now.push_back(effect->GetParameter(i));
        }
        return now;
    };
    auto* idle = new QTimer(body);
    QObject::connect(idle, &QTimer::timeout, body, [this, &host, slot, values, last = values()]() mutable {
        CEffect* effect = host.GetEffect(slot);
        if (effect == nullptr) return;
        effect->EffEditIdle();
        effect->EffIdle();
        std::vector<float> now = values();
        if (now == last) return;
        last = std::move(now);
        if (edited_) edited_();
    });
    idle->start(kEditorIdleMs);
    return true;
}

bool PwcInstrumentWindow::OpenEditor(CVSTHost& host, int slot) {
    CEffect* effect = host.GetEffect(slot);
    if (effect == nullptr) return false;
    if (effect->aeffect() != nullptr && (effect->aeffect()->flags & vst::effFlagsHasEditor) != 0) {
        return OpenOwnEditor(host, slot);
    }
    QWidget* body = newBody();
    if (body == nullptr) return false;
    auto* form = static_cast<QFormLayout*>(body->layout());
    for (int i = 0; i < effect->NumParams(); ++i) {
        QSlider* slider = newSlider(*body, i, effect->GetParameter(i));
        // The host may replace the plug-in: the slot is asked anew at each move.
        QObject::connect(slider, &QSlider::valueChanged, slider, [this, &host, slot, i](int value) {
            if (CEffect* now = host.GetEffect(slot)) now->SetParameter(i, static_cast<float>(value) / kSteps);
            if (edited_) edited_();
        });
        form->addRow(QString::fromStdString(effect->EffGetParamName(i)), slider);
    }
    return true;
}

bool PwcInstrumentWindow::OpenPages(CDxLv2Filter& instrument) {
    QWidget* body = newBody();
    if (body == nullptr) return false;
    auto* form = static_cast<QFormLayout*>(body->layout());
    const std::vector<Lv2ControlInput> controls = instrument.ControlInputs();
    // The instrument outlives the window: the player closes it before it lets the instrument go.
    CDxLv2Filter* target = &instrument;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const Lv2ControlInput c = controls[i];
        const float value = instrument.Control(c.symbol).value_or(c.minimum);
        QSlider* slider = newSlider(*body, static_cast<int>(i), (value - c.minimum) / (c.maximum - c.minimum));
        QObject::connect(slider, &QSlider::valueChanged, slider, [this, target, c](int step) {
            target->SetControl(c.symbol, c.minimum + (c.maximum - c.minimum) * static_cast<float>(step) / kSteps);
            if (edited_) edited_();
        });
        form->addRow(QString::fromStdString(c.name), slider);
    }
    return true;
}

void PwcInstrumentWindow::Close() {
    // The plug-in lets its editor go before the window it lives in goes.
    if (editorHost_ != nullptr && editorSlot_ >= 0) editorHost_->audPluginEditClose(editorSlot_);
    editorHost_ = nullptr;
    editorSlot_ = -1;
    if (scroll_) delete scroll_.data();
    scroll_ = nullptr;
}

QWidget* PwcInstrumentWindow::body() const { return scroll_ ? scroll_->widget() : nullptr; }

}  // namespace qvp3::pwc
