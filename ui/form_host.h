#pragma once

class QWidget;

// Pages and dialogs whose own slots are named "on_..." (the account service's answers) build their
// form on a child that fills them: the form's automatic connections by name would otherwise take
// those slots for its own and warn about each of them.
namespace form_host {

// Builds the form with setup(child) on a new child filling owner, then sizes owner like the form.
template<class Setup> QWidget *add(QWidget *owner, Setup setup);

QWidget *make_child(QWidget *owner);
void fit(QWidget *owner, QWidget *child);

template<class Setup> QWidget *add(QWidget *owner, Setup setup)
{
    QWidget *child = make_child(owner);
    setup(child);
    fit(owner, child);
    return child;
}

} // namespace form_host
