#pragma once

#include "ara/layer/ARAPlugInInstanceRole.h"

namespace corvane::ara
{
/**
    The editor view role: the instance whose editor shows the document to the user. The host gives
    this role to at most one instance of a document at a time.

    Threads: the document controller thread.
*/
class ARAEditorView : public ARAPlugInInstanceRole
{
public:
    explicit ARAEditorView (ARADocumentController* controller)
        : ARAPlugInInstanceRole (controller)
    {
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ARAEditorView)
};
} // namespace corvane::ara
