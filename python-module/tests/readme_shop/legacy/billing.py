"""The billing code the shop is moving away from."""
from orders.service import service


def charge(order):
    return {"charged": order["total"]}


def refund(order_id):
    order = service.orders[order_id]
    order["paid"] = False
    return order
