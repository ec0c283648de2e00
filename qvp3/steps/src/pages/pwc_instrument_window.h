// The sample player's instrument window on the sound configuration page, in
// the area the page keeps for it: a VST instrument's own editor where it has
// one, else the instrument's settings as one slider each (a VST instrument's
// parameters or the control inputs of an instrument of the second standard).
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "qvp3_audio/sample_player.h"

class QScrollArea;

namespace qvp3::pwc {

class PwcInstrumentWindow : public CSamplePlayerWindow {
public:
    // area: where the window goes; edited: after each change of a setting.
    PwcInstrumentWindow(QWidget& area, std::function<void()> edited);
    ~PwcInstrumentWindow() override;

    bool OpenEditor(CVSTHost& host, int slot) override;
    bool OpenPages(CDxLv2Filter& instrument) override;
    void Close() override;

    // The settings' sliders while the window is open; null otherwise.
    QWidget* body() const;

private:
    // form: a body that lays out labelled sliders.
    QWidget* newBody(bool form = true);
    bool OpenOwnEditor(CVSTHost& host, int slot);

    QPointer<QWidget> area_;
    QPointer<QScrollArea> scroll_;
    std::function<void()> edited_;
    // The plug-in whose own editor the window shows; none while it shows sliders.
    CVSTHost* editorHost_ = nullptr;
    int editorSlot_ = -1;
};

}  // namespace qvp3::pwc
