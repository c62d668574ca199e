// Open tickets: keeping the list of orders that still have an amount due right after server
// answers, and the texts the ticket cards and the order panel show for an order.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "api/records.h"

namespace sorvane {

// Replaces, removes (nothing left to pay) or appends the order, by its id.
void upsert_open_ticket(std::vector<Order>& open_tickets, const Order& order);

// Keeps exactly the orders with an amount due above zero, in their order.
void retain_open_tickets(std::vector<Order>& orders);

// "{n} items · {age}": the item count and the order's age, either part left out when unknown.
std::string ticket_subtitle(const Order& order);

// The table's label, else the customer's name, else the order type's label; possibly empty.
std::string order_caption(const Order& order);

// "{quantity} × {name}" for each item, in order.
std::vector<std::string> collect_item_previews(std::span<const OrderItem> items);

// The names of the item's modifiers that have one, in order.
std::vector<std::string> collect_item_modifier_names(const OrderItem& item);

}  // namespace sorvane
