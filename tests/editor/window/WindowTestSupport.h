#pragma once

#include "tests/editor/EditorTestSupport.h"

namespace window_test
{
inline void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Pumps the message loop until a condition holds. The condition is the event waited for; the
    limit only ends a wait that would never end: far beyond what a loaded machine takes, and within
    the time-out of the test program. */
template <typename Condition>
bool pumpUntil (Condition condition)
{
    const auto limit = juce::Time::getMillisecondCounterHiRes() + 120000.0;

    while (!condition() && juce::Time::getMillisecondCounterHiRes() < limit)
        pump (20);

    return condition();
}

/** The open pop-up menu's window, if one shows. */
inline juce::Component* findMenuWindow()
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == "menu" && c->isShowing())
            return c;

    return nullptr;
}

inline void pressKey (juce::Component& c, int keyCode, int times = 1)
{
    for (int i = 0; i < times; ++i)
        c.keyPressed (juce::KeyPress (keyCode));
}

/** Moves the mouse pointer of the X server, as a user moving the mouse would. */
inline void moveMouseTo (juce::Point<int> screenPosition)
{
    juce::Desktop::setMousePosition (screenPosition);
    pump (50);
}

/** An editor of this build in a real window, with its variation menu opened by a click. */
struct EditorInWindow : public editor_test::EditorFixture
{
    void openInWindow()
    {
        openEditor();
        editor->setName ("CORVANE in-process editor");
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible (true);
        editor->toFront (true);
        pump (100);
    }

    juce::Component* openMenu()
    {
        editor_test::click (controls->variation());
        pumpUntil ([] { return findMenuWindow() != nullptr; });
        return findMenuWindow();
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        editor.reset();
        pump (50);
    }
};
} // namespace window_test
