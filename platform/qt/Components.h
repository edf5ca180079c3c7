#pragma once

#include <QObject>
#include <QString>

// A component of a window by its exact, case-sensitive name; null when the
// window has none of that name.
QObject* FindComponent(const QObject* owner, const QString& name);

// The Tag of a component (a dynamic property, 0 when never set).
int Tag(const QObject* component);
void SetTag(QObject* component, int tag);
