from orders.service import OrderService


class GiftOrderService(OrderService):
    """Orders paid with a gift card."""
