// PromoService: the maker's advertisement shown when the main window closes.
// Its answer decides whether the window may close.
#pragma once

#include <QString>

class QWidget;

class PromoService {
public:
    // show() returns this when the user chose to stay: the close is cancelled.
    static constexpr int kStay = 2;

    virtual ~PromoService() = default;
    // Shows the advertisement for app at url, owned by the window; kStay
    // keeps the program open, anything else lets it close.
    virtual int show(QWidget* owner, const QString& app, const QString& url) = 0;
};

// The build carries no advertisement library: nothing is shown and the
// window closes at once.
class NoPromoService : public PromoService {
public:
    int show(QWidget*, const QString&, const QString&) override { return 0; }
};
