#pragma once

#include <algorithm>
#include <memory>
#include <vector>

namespace corvane::ara
{
/** The children a model object owns, and the plain view of them that its getters hand out. */
template <typename Object>
class ARAObjectList final
{
public:
    Object* add (std::unique_ptr<Object> object)
    {
        view.push_back (object.get());
        owned.push_back (std::move (object));
        return view.back();
    }

    /** Frees the object; false when it is not in the list. */
    bool remove (const Object* object)
    {
        const auto it =
            std::find_if (owned.begin(), owned.end(), [object] (auto& o) { return o.get() == object; });

        if (it == owned.end())
            return false;

        view.erase (std::find (view.begin(), view.end(), object));
        owned.erase (it);
        return true;
    }

    bool contains (const Object* object) const
    {
        return std::find (view.begin(), view.end(), object) != view.end();
    }

    const std::vector<Object*>& get() const noexcept { return view; }

private:
    std::vector<std::unique_ptr<Object>> owned;
    std::vector<Object*> view;
};
} // namespace corvane::ara
