#pragma once
// Product information: title, version and the product's addresses, used for window titles and
// message-box captions.

#include <string>

class CDRConfig {
public:
    CDRConfig();
    virtual ~CDRConfig() = default;

    virtual std::string GetDownloadAddress() const;
    virtual std::string GetHelpAddress() const;
    virtual std::string GetUpdateAddress() const;
    virtual std::string GetSupportAddress() const;
    virtual std::string GetReviewAddress() const;
    virtual std::string GetSupportMail() const;
    virtual std::string GetSupportSubject() const;
    // The program's version as "major.minor.patch".
    virtual std::string GetVersionText() const;
    // "Rekvora Pro": the main window's title and the caption of message boxes.
    virtual std::string GetTitle() const;
    virtual std::string GetProductName() const;

private:
    int major_;
    int minor_;
    int patch_;
};

// The one product-information object, created on first use.
const CDRConfig& GetDRConfig();
