#pragma once

#include "ui/form.h"

namespace norvik::ui {

// A small window for a function that is not there yet.
class PlaceholderForm : public Form {
    Q_OBJECT
public:
    PlaceholderForm(const QString &objectName, const QString &caption);
};

} // namespace norvik::ui
