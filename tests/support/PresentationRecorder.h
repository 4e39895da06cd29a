#pragma once

#include "app/browser/PresentationRequest.h"

#include <QObject>

#include <map>
#include <optional>
#include <vector>

namespace ferrowyn::test {

// Keeps the sheets and alerts a view model (or the window's side of it) raised and has not closed:
// every request in order, and the latest request of each kind until a presentationClosed of that kind.
// `Model` is S3ViewModel or ShellViewModel; anything with the two signals will do.
class PresentationRecorder {
public:
    template <typename Model> explicit PresentationRecorder(Model& model) {
        QObject::connect(&model, &Model::presentationRequested, &context_,
                         [this](const PresentationRequest& request) {
                             requests.push_back(request);
                             open_[kindOf(request)] = request;
                         });
        QObject::connect(&model, &Model::presentationClosed, &context_,
                         [this](PresentationKind kind) { open_.erase(kind); });
    }

    // The request of that type that shows now (raised and not closed), if any.
    template <typename Request> std::optional<Request> open() const {
        const auto it = open_.find(kindOfRequest<Request>());
        if (it == open_.end())
            return std::nullopt;
        return std::get<Request>(it->second);
    }
    template <typename Request> bool isOpen() const { return open<Request>().has_value(); }

    // How many requests of that type were raised.
    template <typename Request> int count() const {
        int n = 0;
        for (const PresentationRequest& request : requests)
            n += std::holds_alternative<Request>(request);
        return n;
    }

    // The newest request of that type raised, closed or not.
    template <typename Request> std::optional<Request> last() const {
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if (const auto* request = std::get_if<Request>(&*it))
                return *request;
        return std::nullopt;
    }

    std::vector<PresentationRequest> requests;

private:
    QObject context_;
    std::map<PresentationKind, PresentationRequest> open_;
};

} // namespace ferrowyn::test
