#pragma once

#include "editor/MireDoublerAudioProcessorEditor.h"
#include "plugin/MireDoublerAudioProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace juce
{
template <typename Type>
void PrintTo (const Rectangle<Type>& r, std::ostream* os)
{
    *os << "(" << r.toString() << ")";
}
} // namespace juce

namespace editor_test
{
/** A mouse press and release on a component, delivered synchronously as a user's click would be. */
inline void click (juce::Component& component)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> position (2.0f, 2.0f);
    const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), position, {}, 0.0f, 0.0f,
                                  0.0f, 0.0f, 0.0f, &component, &component, now, position, now, 1, false);
    component.mouseDown (event);
    component.mouseUp (event);
}

inline void doubleClick (juce::Component& component)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> position (2.0f, 2.0f);
    const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), position, {}, 0.0f, 0.0f,
                                  0.0f, 0.0f, 0.0f, &component, &component, now, position, now, 2, false);
    component.mouseDoubleClick (event);
}

/** The editor's controls, found as a user sees them: buttons by text, knobs in child order. */
struct Controls
{
    explicit Controls (juce::Component& editor)
    {
        for (auto* child : editor.getChildren())
        {
            if (auto* knob = dynamic_cast<juce::Slider*> (child))
                knobs.push_back (knob);
            else if (auto* button = dynamic_cast<juce::TextButton*> (child))
                buttons.push_back (button);
        }
    }

    juce::TextButton& button (const juce::String& text) const
    {
        for (auto* b : buttons)
            if (b->getButtonText() == text)
                return *b;

        ADD_FAILURE() << "no button \"" << text << "\"";
        throw std::runtime_error ("missing button");
    }

    juce::Slider& intensity() const { return *knobs.at (0); }
    juce::Slider& timing() const { return *knobs.at (1); }
    juce::Slider& width() const { return *knobs.at (2); }
    juce::Slider& wideLevel() const { return *knobs.at (3); }

    // The eight buttons in the order the editor adds them.
    juce::TextButton& electric() const { return *buttons.at (0); }
    juce::TextButton& uniA() const { return *buttons.at (1); }
    juce::TextButton& uniB() const { return *buttons.at (2); }
    juce::TextButton& wide() const { return *buttons.at (3); }
    juce::TextButton& wetOnly() const { return *buttons.at (4); }
    juce::TextButton& bypass() const { return *buttons.at (5); }
    juce::TextButton& variation() const { return *buttons.at (6); }
    juce::TextButton& skin() const { return *buttons.at (7); }

    std::vector<juce::Slider*> knobs;
    std::vector<juce::TextButton*> buttons;
};

/** A processor with helpers to set and read its parameters as a host would. */
struct EditorFixture : public ::testing::Test
{
    void TearDown() override { editor.reset(); }

    MireDoublerAudioProcessorEditor& openEditor()
    {
        editor = std::make_unique<MireDoublerAudioProcessorEditor> (processor);
        controls = std::make_unique<Controls> (*editor);
        return *editor;
    }

    juce::RangedAudioParameter& parameter (const char* id)
    {
        auto* p = processor.parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    /** Sets a plain value as a host would (on the message thread). */
    void setPlain (const char* id, float plainValue)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
    }

    float plain (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    MireDoublerAudioProcessor processor;
    std::unique_ptr<MireDoublerAudioProcessorEditor> editor;
    std::unique_ptr<Controls> controls;
};
} // namespace editor_test
