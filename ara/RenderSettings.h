#pragma once

/**
    The settings a renderer of an ARA playback region runs with, converted from the plug-in's
    parameters: kind is a RendererKind, variation 0 (DEFAULT) to 6, intensity 0 to 2, timing -1 to
    1, width and wideLevel 0 to 1.
*/
struct RenderSettings
{
    int kind = 0;
    int variation = 0;
    float intensity = 1.0f;
    float timing = 0.0f;
    float width = 1.0f;
    bool wide = false;
    float wideLevel = 0.5f;
    bool wetOnly = false;
    bool bypass = false;
};
