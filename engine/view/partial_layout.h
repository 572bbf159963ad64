// Marks an operation of the view that works on a layout done only in part
// (it lays out in steps what it needs itself); checkRender inside it does
// not complete the layout.
#pragma once

#include "view/lvdocview.h"

class PartialLayoutScope {
public:
    explicit PartialLayoutScope(LVDocView& view) : view_(view) { ++view_.partialDepth_; }
    ~PartialLayoutScope() { --view_.partialDepth_; }
    PartialLayoutScope(const PartialLayoutScope&) = delete;
    PartialLayoutScope& operator=(const PartialLayoutScope&) = delete;

private:
    LVDocView& view_;
};
